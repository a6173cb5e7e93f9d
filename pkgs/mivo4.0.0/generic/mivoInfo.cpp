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
#include <initializer_list>
#include <string>
#include <vector>

/* ----------------------------------------------- introspection dictionaries */

namespace {

// Each variable holds two levels above its entries. In classes they are the kind and the class's
// full name, in objects the fixed word "instances" and the object's name, and in the others the
// class's full name and the member's name. DictToChange fails when the variable does not exist, so
// they have to be set up before a writer runs.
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

// A null value counts as success and writes nothing. The key is held around the call so that it is
// freed here if the dictionary did not keep it, as when the key was there already or the put
// failed. The dictionary itself must be unshared.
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
    // Taking a reference of its own also makes this the owner of a new object that has none yet:
    // such an object is freed when the holder ends, unless someone else took it meanwhile.
    explicit Held(Rux_Obj *valuePtr = nullptr) : value_(valuePtr) {
        if (value_ != nullptr) {
            Rux_IncrRefCount(value_);
        }
    }
    // A copied holder would drop the same reference a second time, so copying is ruled out.
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    // The source is left null and its destructor then drops nothing. This is what lets the vector
    // in Entry grow without touching any count.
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
    // The value is held as long as the entry lives, but the key is kept as a bare pointer. Keys
    // therefore have to outlive the entry, which string literals do.
    void Add(const char *key, Rux_Obj *valuePtr) {
        if (valuePtr != nullptr) {
            fields_.push_back({key, Held(valuePtr)});
        }
    }
    void AddText(const char *key, const char *text) { Add(key, Rux_NewStringObj(text, -1)); }
    // A clear flag leaves the key out instead of writing "0". In an entry renewed with kReuse, a
    // mark written earlier thus stays when the flag is clear now.
    void AddMark(const char *key, bool set) {
        if (set) {
            AddText(key, "1");
        }
    }
    // A list of words, written only when it has any, unless asked for when empty.
    void AddWords(const char *key, const std::vector<const char *> &words, bool evenEmpty = false) {
        // With evenEmpty the key is written with an empty list, which a reader can tell from a key
        // that is missing.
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
        // A row counts as set when any bit of its flag is set. With no row set the list is empty,
        // and AddWords then leaves the key out.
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
            // The keys of these tables are value objects stored as pointers, hence the cast. The
            // new list takes its own references to them.
            Rux_ListObjAppendElement(nullptr, listPtr, reinterpret_cast<Rux_Obj *>(Rux_GetHashKey(tablePtr, hPtr)));
        }
        Add(key, listPtr);
    }
    // Writing stops at the first failure, with the interpreter's message in place. The caller then
    // must not store the dictionary.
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
    // Up and down again frees an object nobody holds and leaves every other one as it was. The
    // same call thus serves for a fresh copy and for the value the variable still owns.
    Rux_IncrRefCount(valuePtr);
    Rux_DecrRefCount(valuePtr);
}

// The dictionary of a variable, ready to be changed; null with the message
// when the variable is missing.
Rux_Obj *DictToChange(Rux_Interp *interp, const char *varName) {
    // What comes back is either the variable's own value, unshared, or a copy without a reference.
    // Each caller has to finish it with StoreDict or with Drop, or a copy would leak.
    Rux_Obj *valuePtr = Rux_GetVar2Ex(interp, varName, nullptr, 0);
    if (valuePtr == nullptr) {
        Rux_AppendResult(interp, "cannot get dict ", varName, nullptr);
        return nullptr;
    }
    return Unshared(valuePtr);
}

// The reference is held across the store because a trace may replace the variable's value while it
// runs. If the store fails, dropping the reference frees a copy that nobody took. The store is
// made even when the value is the variable's own, so write traces run for each change.
void StoreDict(Rux_Interp *interp, const char *varName, Rux_Obj *dictPtr) {
    Rux_IncrRefCount(dictPtr);
    Rux_SetVar2Ex(interp, varName, nullptr, dictPtr, 0);
    Rux_DecrRefCount(dictPtr);
}

// The choice shows in the order of keys. With entries a and b, writing a again under kReuse or
// kReplace leaves a, b, while kMove gives b, a. Classes and member functions use kMove, objects
// use kReplace, and the other writers use kReuse.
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
        // This lookup serves to check that the child is a dictionary; what it finds is ignored. It
        // comes before the copy, so a child that is no dictionary fails with nothing to free.
        if (Rux_DictObjGet(interp, childPtr, keyPtr, &ignored) != RUX_OK) {
            return nullptr;
        }
        childPtr = Unshared(childPtr);
    } else {
        if (childPtr != nullptr && renewal == Renewal::kMove) {
            // Putting a value under a key that exists keeps the key's place, so the key has to go
            // first if the new entry is to come last.
            Rux_DictObjRemove(interp, parentPtr, keyPtr);
        }
        childPtr = Rux_NewDictObj();
    }
    // The child goes into the parent before it is filled. The parent is then its sole holder, so
    // the caller can still change it in place and needs no second put.
    if (Rux_DictObjPut(interp, parentPtr, keyPtr, childPtr) != RUX_OK) {
        Drop(childPtr);
        return nullptr;
    }
    return childPtr;
}

// Writes an entry under outer key and inner key of a dictionary variable.
int WriteEntry(Rux_Interp *interp, const char *varName, Rux_Obj *outerKey, Rux_Obj *innerKey, const Entry &entry,
               Renewal renewal) {
    // A key can come in without a reference, as the fresh word "instances" does, and it is used in
    // several calls below. Holding both keys also keeps them if a trace frees the record they came
    // from.
    Held outer(outerKey);
    Held inner(innerKey);
    Rux_Obj *dictPtr = DictToChange(interp, varName);
    if (dictPtr == nullptr) {
        return RUX_ERROR;
    }
    // The outer level is renewed with kReuse whatever the caller asked for, since it holds the
    // entries of the other members too. Only the inner entry follows the given renewal. For option
    // -color of class ::Foo the path is ::Foo, then -color, then the fields.
    Rux_Obj *innerPtr = ChildToChange(interp, dictPtr, outerKey, Renewal::kReuse);
    Rux_Obj *entryPtr = innerPtr == nullptr ? nullptr : ChildToChange(interp, innerPtr, innerKey, renewal);
    // Both failures end in the same place: the message is already in the interpreter, and the
    // working dictionary is dropped instead of stored.
    if (entryPtr == nullptr || entry.WriteInto(interp, entryPtr) != RUX_OK) {
        Drop(dictPtr);
        return RUX_ERROR;
    }
    StoreDict(interp, varName, dictPtr);
    return RUX_OK;
}

// The difference is visible to a script with a write trace on the variable: kStore sets it even
// when the inner key was not there. Classes are removed with kStore, objects with kLeave.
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
    // An absent outer key is a success with *foundPtr still false. MivoDeleteClassesDictInfo uses
    // that to decide whether the other dictionaries are to be emptied.
    if (innerPtr == nullptr) {
        Drop(dictPtr);
        return RUX_OK;
    }
    *foundPtr = true;
    // The lookup result is returned as it is, so an entry that is not there gives RUX_OK and a
    // malformed inner value gives the error.
    if (absent == Absent::kLeave) {
        Rux_Obj *entryPtr = nullptr;
        int result = Rux_DictObjGet(interp, innerPtr, innerKey, &entryPtr);
        if (result != RUX_OK || entryPtr == nullptr) {
            Drop(dictPtr);
            return result;
        }
    }
    // The inner dictionary can be shared even when the outer one is not, and copying the outer one
    // leaves both copies pointing at the same inner value. So each level is checked for itself
    // before it changes.
    innerPtr = Unshared(innerPtr);
    if (Rux_DictObjRemove(interp, innerPtr, innerKey) != RUX_OK) {
        // The inner value may be a copy that is not yet in the outer dictionary, so dropping the
        // outer one would not free it.
        Drop(innerPtr);
        Drop(dictPtr);
        return RUX_ERROR;
    }
    // The put is needed for a copied inner value and also for one changed in place, as it makes
    // the outer dictionary's text be built anew. When the last inner key goes, the outer key stays
    // with an empty dictionary.
    Rux_DictObjPut(interp, dictPtr, outerKey, innerPtr);
    StoreDict(interp, varName, dictPtr);
    return RUX_OK;
}

// This takes out all that one dictionary knows of a class, with one removal at the outer level.
// The name is held because storing the variable may run a trace that frees the class.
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
    // The table maps a kind's word to its flag bits. The first row, in table order, that shares a
    // bit with the class gives the word, and that word is the outer key in the classes dictionary.
    Rux_HashTable *tablePtr = &classPtr->infoPtr->classTypes;
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(tablePtr, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        // The flag bits are stored in the pointer itself, not behind it, so they are taken back
        // through intptr_t.
        if (classPtr->flags & static_cast<int>(reinterpret_cast<intptr_t>(Rux_GetHashValue(hPtr)))) {
            return reinterpret_cast<Rux_Obj *>(Rux_GetHashKey(tablePtr, hPtr));
        }
    }
    Rux_AppendResult(interp, writer, " bad class ", "type for class \"", Rux_GetString(classPtr->fullNamePtr), "\"",
                     nullptr);
    return nullptr;
}

Rux_Obj *Text(const char *text) { return Rux_NewStringObj(text, -1); }

// The full name is the key, so two classes with the same simple name in different namespaces keep
// separate entries.
Rux_Obj *ClassKey(MivoClass *classPtr) { return classPtr->fullNamePtr; }

} // namespace

extern "C" {

int MivoAddClassesDictInfo(Rux_Interp *interp, MivoClass *classPtr) {
    // The kind is looked up before anything is built, so the error return has nothing to free.
    Rux_Obj *typeWord = ClassTypeWord(interp, classPtr, "MivoAddClassesDictInfo");
    if (typeWord == nullptr) {
        return RUX_ERROR;
    }
    // The heritage list starts with the class itself, followed by its bases in the order of the
    // walk. It has no reference until the entry takes one.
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
    // A class that is defined again loses its old entry and is listed last among those of its
    // kind.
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
    // The name is used for up to seven dictionary changes, and each store may run a trace. Holding
    // it here means none of them has to read the class record again.
    Held name(ClassKey(classPtr));
    bool found = false;
    if (RemoveEntry(interp, kClassesDict, typeWord, name.get(), Absent::kStore, &found) != RUX_OK) {
        return RUX_ERROR;
    }
    // The member dictionaries are emptied when the kind had an outer key. Their results are not
    // looked at, so a variable that is missing does not keep the rest from being emptied.
    if (found) {
        for (const char *varName : kClassKeyedDicts) {
            DeleteClassDictInfo(interp, name.get(), varName);
        }
    }
    return RUX_OK;
}

int MivoAddObjectsDictInfo(Rux_Interp *interp, MivoObject *objectPtr) {
    Rux_Obj *commandPtr = nullptr;
    // An object without an access command gets no -command key. Asking for the full name needs a
    // command, so the test comes first.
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
    // All objects share the outer key "instances". With kReplace, nothing written for an earlier
    // object of the same name remains in the entry, and the entry keeps its place.
    return WriteEntry(interp, kObjectsDict, Text("instances"), objectPtr->namePtr, entry, Renewal::kReplace);
}

// An object that was not entered is left alone without storing the variable, and that is no error.
// Whether the outer key was there does not matter here.
int MivoDeleteObjectsDictInfo(Rux_Interp *interp, MivoObject *objectPtr) {
    bool found = false;
    return RemoveEntry(interp, kObjectsDict, Text("instances"), objectPtr->namePtr, Absent::kLeave, &found);
}

// Unset attributes have a null pointer and get no key. The entry lies under the class's full name,
// then the option's name.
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
    // The component is given here by its own name, while MivoAddClassDelegatedFunctionDictInfo
    // gives the full name of the component's variable. Readers of the two dictionaries must not
    // mix them up.
    entry.Add("-component", recordPtr->componentPtr != nullptr ? recordPtr->componentPtr->namePtr : nullptr);
    entry.Add("-as", recordPtr->asPtr);
    entry.AddTableKeys("-except", &recordPtr->exceptions);
    return WriteEntry(interp, kDelegatedOptionsDict, ClassKey(classPtr), recordPtr->namePtr, entry, Renewal::kReuse);
}

int MivoAddClassComponentDictInfo(Rux_Interp *interp, MivoClass *classPtr, MivoComponent *componentPtr) {
    Entry entry;
    entry.Add("-name", componentPtr->namePtr);
    // A component may have no variable yet; the key is then left out.
    entry.Add("-variable", componentPtr->variablePtr != nullptr ? componentPtr->variablePtr->fullNamePtr : nullptr);
    entry.AddMark("-inherit", componentPtr->flags & 0x1);
    entry.AddMark("-public", componentPtr->flags & 0x2);
    // An empty -keptoptions says that the component keeps options but none so far; a missing key
    // says that it does not keep them at all. So the list is written even when empty.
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
    // The order of the tests decides when several bits are set: a variable with both MIVO_TYPE_VAR
    // and MIVO_COMMON is a "typevariable", not "common". With none of the bits it is a plain
    // "variable".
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
    // For a variable this is the body of its attached code, the same text info variable returns
    // for -config.
    entry.Add("-code", codePtr != nullptr ? codePtr->bodyPtr : nullptr);
    return WriteEntry(interp, kVariablesDict, ClassKey(classPtr), variablePtr->namePtr, entry, Renewal::kReuse);
}

int MivoAddClassFunctionDictInfo(Rux_Interp *interp, MivoClass *classPtr, MivoMemberFunc *memberFuncPtr) {
    static constexpr FlagWord kFlagWords[] = {
        {MIVO_CONSTRUCTOR, "constructor"}, {MIVO_DESTRUCTOR, "destructor"}, {MIVO_ARG_SPEC, "have_args"},
        {kHaveBody, "have_body"},             {MIVO_CONINIT, "constructor_init"},
    };
    const int flags = memberFuncPtr->flags;
    // A level outside the three gives an empty word here, while the variable writer goes through
    // Mivo_ProtectionStr and gets "<bad-protection-code>".
    const char *protection = memberFuncPtr->protection == MIVO_PRIVATE     ? "private"
                             : memberFuncPtr->protection == MIVO_PROTECTED ? "protected"
                             : memberFuncPtr->protection == MIVO_PUBLIC    ? "public"
                                                                           : "";
    // The type method bit is tested first, so a member that also carries one of the other bits is
    // still a "typemethod". With none of the three bits the type is an empty word, yet the key is
    // written.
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
    // A member that has only been declared may have no code record. Its entry then has no -body,
    // -args, -usage or -codeflags.
    if (MivoMemberCode *codePtr = memberFuncPtr->codePtr) {
        entry.Add("-body", codePtr->bodyPtr);
        entry.Add("-args", codePtr->argsPtr);
        entry.Add("-usage", codePtr->usagePtr);
        if (codePtr->flags & MIVO_BUILTIN) {
            entry.AddWords("-codeflags", {"builtin"});
        }
    }
    // A member defined again gets a new entry at the end. Reusing the old one would keep a -body
    // or -args that the new definition no longer has.
    return WriteEntry(interp, kFunctionsDict, ClassKey(classPtr), memberFuncPtr->namePtr, entry, Renewal::kMove);
}

int MivoAddClassDelegatedFunctionDictInfo(Rux_Interp *interp, MivoClass *classPtr, MivoDelegatedFunction *recordPtr) {
    MivoComponent *componentPtr = recordPtr->componentPtr;
    Entry entry;
    entry.Add("-name", recordPtr->namePtr);
    // Both pointers are checked, as a delegation may have no component and a component may have no
    // variable. In either case the key is left out.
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

// The table is keyed by the namespace's address, not by its name. A null namespace is accepted and
// gives no class, so callers can pass the result of a lookup straight in.
MivoClass *ClassOfNamespace(MivoObjectInfo *infoPtr, Rux_Namespace *nsPtr) {
    if (nsPtr == nullptr) {
        return nullptr;
    }
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->namespaceClasses, reinterpret_cast<const char *>(nsPtr));
    return hPtr == nullptr ? nullptr : static_cast<MivoClass *>(Rux_GetHashValue(hPtr));
}

// The key made here is a new object, yet it finds the entry because this table compares keys by
// value. The holder frees it on return.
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
    // These pointers are borrowed from the delegation's record without a reference, so a
    // Delegation must not outlive the record it was made from. A null field means the record has
    // no such value.
    Rux_Obj *namePtr = nullptr;
    Rux_Obj *asPtr = nullptr;
    Rux_Obj *componentPtr = nullptr;
    Rux_Obj *usingPtr = nullptr;
    Rux_Obj *classNamePtr = nullptr;
    Rux_Obj *resourceNamePtr = nullptr;
    Rux_HashTable *exceptions = nullptr;
};

// The using field stays null, because an option's delegation has none and the option switches do
// not offer it.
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

// The class and resource fields stay null, matching the method switches, which have neither word.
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
    // An unset field becomes an empty value, so a list of several fields keeps its length and each
    // value its position. The result may be borrowed or new and carries no reference for the
    // caller.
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
        // The exceptions are a table and not one value, so this case leaves the switch and the
        // list is built below.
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
    // The words array must end in a null for the index lookup, and count leaves that null out.
    // Both fields and defaults must have count elements, since the one is indexed by the word
    // found and the other is copied whole.
    const char *sub;
    const char *middle;
    const char *const *words;
    const Field *fields;
    const Field *defaults;
    int count;
};

// Words and fields run in parallel: "-component" is word 2, and kOptionFields[2] is
// Field::kComponent. A new switch has to go into both at the same place, into the defaults, and
// into the count of the Detail.
constexpr const char *kDelegatedOptionSwitches[] = {"-as", "-class", "-component", "-exceptions", "-name", "-resource", nullptr};
constexpr Field kOptionFields[] = {Field::kAs, Field::kClass, Field::kComponent,
                                   Field::kExceptions, Field::kName, Field::kResource};
constexpr Field kOptionDefaults[] = {Field::kName, Field::kResource, Field::kClass,
                                     Field::kComponent, Field::kAs, Field::kExceptions};
// The same pairing holds for methods, and typemethods use these three arrays too.
constexpr const char *kDelegatedMethodSwitches[] = {"-as", "-component", "-exceptions", "-name", "-using", nullptr};
constexpr Field kMethodFields[] = {Field::kAs, Field::kComponent, Field::kExceptions, Field::kName, Field::kUsing};
constexpr Field kMethodDefaults[] = {Field::kName, Field::kComponent, Field::kAs, Field::kUsing, Field::kExceptions};

constexpr Detail kOptionDetail = {"option", "\n  namespace eval className { info delegated option", kDelegatedOptionSwitches, kOptionFields,
                                  kOptionDefaults, 6};
constexpr Detail kMethodDetail = {"method", "\n  namespace eval className { info delegated method", kDelegatedMethodSwitches, kMethodFields,
                                  kMethodDefaults, 5};
// Only the subcommand's name and the hint differ from the method row, so a change to the method
// switches changes both subcommands.
constexpr Detail kTypeMethodDetail = {"typemethod", "\n  namespace eval className { info delegated type method", kDelegatedMethodSwitches,
                                      kMethodFields, kMethodDefaults, 5};

// On failure the lookup's own message is replaced by a hint that ends in the word the script used.
// When there is an object, its class replaces the one found, so a method inherited from a base
// still answers for the object's real class.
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

// The namespace is read for its name, so it must not be null.
int NoClassFor(Rux_Interp *interp, Rux_Namespace *nsPtr) {
    Rux_AppendResult(interp, "cannot find class name for namespace \"", nsPtr->fullName, "\"", nullptr);
    return RUX_ERROR;
}

// The switch words after the name, each as the field it names; the fields
// shown by default when there are none.
int ReadSwitches(Rux_Interp *interp, const Detail &detail, int objc, Rux_Obj *const objv[],
                 std::vector<Field> *fieldsPtr) {
    // The limit is on the number of words, not on repeats: the same switch given twice passes and
    // yields its value twice. The words are read from the table, so the usage message follows it
    // when a switch is added.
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
        // A bad word fails here with the message of the index lookup, which names it an "option".
        // Fields collected so far are of no use then, and the caller drops them.
        if (Rux_GetIndexFromObj(interp, objv[i], detail.words, "option", 0, &index) != RUX_OK) {
            return RUX_ERROR;
        }
        fieldsPtr->push_back(detail.fields[index]);
    }
    if (fieldsPtr->empty()) {
        // Both default sets have more than one field, so a call without switches answers with a
        // list.
        fieldsPtr->assign(detail.defaults, detail.defaults + detail.count);
    }
    return RUX_OK;
}

// One switch gives the bare value and several give a list in the order asked. With "-component"
// the answer may be hull, and with "-component -as" a list of two with hull first.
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
    // The table is given as a pointer to a member, so one walk serves options and functions alike.
    // Names are not compared with each other: one delegated both in a class and in its base is
    // listed for each.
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
    // objv[0] is the subcommand, so two words mean that a pattern was given.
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
    // For a plain class the tables are not looked at and the answer is an empty list, not an
    // error. For the other kinds the class's own table is read, without its bases.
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
                // Methods and type methods share one table, and this keeps the half that was asked
                // for. For kMethods a record with the type method bit compares true against false
                // and is skipped.
                if (((recordPtr->flags & MIVO_TYPE_METHOD) != 0) != (kind == ListKind::kTypeMethods)) {
                    continue;
                }
                d = OfFunction(recordPtr);
            }
            if (pattern != nullptr && !Rux_StringMatch(Rux_GetString(d.namePtr), pattern)) {
                continue;
            }
            // Each element is a pair of name and component, such as "-font label". A delegation
            // without a component has an empty second part.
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
    // Without an object the class the context gave is set aside. The namespace of the calling
    // frame is tried first, then the current namespace by its full name.
    if (objectPtr == nullptr) {
        classPtr = ClassOfNamespace(infoPtr, Mivo_GetUplevelNamespace(interp, 1));
        if (classPtr == nullptr) {
            classPtr = ClassNamed(infoPtr, currentPtr->fullName);
        }
        if (classPtr == nullptr) {
            return NoClassFor(interp, currentPtr);
        }
    }
    // The same bit filters the listing and checks the single record below, so what the listing
    // shows is of the kind the detail form accepts.
    const int mark = typeMethod ? MIVO_TYPE_METHOD : MIVO_METHOD;
    if (objc < 2) {
        Rux_SetObjResult(interp, HierarchyNames<MivoDelegatedFunction>(
                                     classPtr, &MivoClass::delegatedFunctions,
                                     [mark](MivoDelegatedFunction *recordPtr) { return (recordPtr->flags & mark) != 0; }));
        return RUX_OK;
    }
    // An object's own table holds only the delegations added to it alone;
    // the ones it has from its classes are in its class's table.
    Rux_HashEntry *hPtr = nullptr;
    if (objectPtr != nullptr) {
        hPtr = Rux_FindHashEntry(&objectPtr->delegatedFunctions, reinterpret_cast<const char *>(objv[1]));
    }
    // An object's own delegation wins over its class's. The second search also serves calls
    // without an object. It looks in this one class and does not walk the bases as the listing
    // above does.
    if (hPtr == nullptr) {
        hPtr = Rux_FindHashEntry(&classPtr->delegatedFunctions, reinterpret_cast<const char *>(objv[1]));
    }
    auto *recordPtr = hPtr == nullptr ? nullptr : static_cast<MivoDelegatedFunction *>(Rux_GetHashValue(hPtr));
    // A record of the other kind counts as not found, so asking for a type method through the
    // method form gives the same error as an unknown name.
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
    // The first two words are the subcommand and the name, so the switches begin at the third.
    return Describe(interp, detail, OfFunction(recordPtr), objc - 2, objv + 2);
}

} // namespace

extern "C" {

// The names are the full command names MivoInfoInit creates. The number in each row is compared
// with the class's flags when the usage text is made; it does not stop the command from being
// called. The last row, without a name, ends the loops here and in MivoInfoInit and must stay
// last.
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

// The text is added to objPtr, which the caller must own unshared. Outside a class namespace
// nothing is added, since the rows to show depend on the class's kind.
void MivoGetInfoDelegatedUsage(Rux_Interp *interp, Rux_Obj *objPtr, MivoObjectInfo *infoPtr) {
    MivoClass *classPtr = ClassOfNamespace(infoPtr, Rux_GetCurrentNamespace(interp));
    if (classPtr == nullptr) {
        return;
    }
    // The first row gets just the indent; after it the separator also starts a new line. Rows that
    // are skipped leave it unchanged, so no blank line appears.
    const char *separator = "  ";
    bool trailer = false;
    for (const MivoInfoDelegatedCmd *rowPtr = infoCmdsDelegated2; rowPtr->name != nullptr; rowPtr++) {
        // The part after the last colon is the subcommand, so
        // "::mivo::builtin::Info::delegated::options" gives "options".
        const char *shortName = std::strrchr(rowPtr->name, ':') + 1;
        if (std::strcmp(shortName, "unknown") == 0) {
            continue;
        }
        // This row is not shown itself. That it is in the table is what asks for the closing line.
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

// The answer is an error on every path: the usage list is its message. The client data has to be
// the MivoObjectInfo that MivoInfoInit registered with the command.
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
    // Asked from a method or a class namespace at the top level, the calling
    // frame's namespace holds no class: the context's class answers then.
    if (MivoClass *callerPtr = ClassOfNamespace(infoPtr, Mivo_GetUplevelNamespace(interp, 1))) {
        classPtr = callerPtr;
    }
    if (objc < 2) {
        // The filter takes every record, as options have no second kind to separate. The names
        // come from the class and its bases.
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
    // The table's value is turned into the common form first, so Describe needs to know nothing of
    // options or methods.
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

// ------------------------------------------------------------------
// The info ensemble ::mivo::builtin::Info: one command per subcommand,
// each finding its class and object afresh from the call context and the
// current namespace, so that nothing it reads can be stale.

namespace {

constexpr const char *kInfoFile = "generic/mivoInfo";
// The kinds that behave as types. The extended set adds MIVO_ECLASS, and the two are kept apart
// because some answers differ: info args calls a member of an extended class a "function" where
// info body calls it a "method".
constexpr int kTypeLike = MIVO_TYPE | MIVO_WIDGET | MIVO_WIDGETADAPTOR;
constexpr int kExtended = kTypeLike | MIVO_ECLASS;

// The usage text is quoted in wrong-argument messages as well as in the full list. The mask is the
// set of class kinds for which the list shows the row.
struct InfoMethod {
    const char *name;
    const char *usage;
    Rux_ObjCmdProc *proc;
    int mask;
};

// These rows feed the usage texts, while the commands themselves are created from infoCmds2. A
// name here must match the word a detail subcommand passes to UsageRow, whose result is used
// without a check for null.
const InfoMethod InfoMethodList[] = {
    {"args", "procname", Mivo_BiInfoArgsCmd, 0x1f},
    {"body", "procname", Mivo_BiInfoBodyCmd, 0x1f},
    {"class", "", Mivo_BiInfoClassCmd, 0x15},
    {"component", "?name? ?-inherit? ?-value?", Mivo_BiInfoComponentCmd, 0x1e},
    {"components", "?pattern?", Mivo_BiInfoComponentsCmd, 0x1e},
    {"default", "method aname varname", Mivo_BiInfoDefaultCmd, 0x1e},
    {"delegated", "?name? ?-inherit? ?-value?", Mivo_BiInfoDelegatedCmd, 0x1e},
    {"extendedclass", "", Mivo_BiInfoExtendedClassCmd, 0x10},
    {"function", "?name? ?-protection? ?-type? ?-name? ?-args? ?-body?", Mivo_BiInfoFunctionCmd, 0x11},
    {"heritage", "", Mivo_BiInfoHeritageCmd, 0x15},
    {"hulltype", "", Mivo_BiInfoHullTypeCmd, 0x4},
    {"hulltypes", "?pattern?", Mivo_BiInfoUnknownCmd, 0xc},
    {"inherit", "", Mivo_BiInfoInheritCmd, 0x15},
    {"instances", "?pattern?", Mivo_BiInfoInstancesCmd, 0xe},
    {"method", "?name? ?-protection? ?-type? ?-name? ?-args? ?-body?", Mivo_BiInfoMethodCmd, 0x1e},
    {"methods", "?pattern?", Mivo_BiInfoMethodsCmd, 0x1e},
    {"option",
     "?name? ?-protection? ?-resource? ?-class? ?-name? ?-default? ?-cgetmethod? ?-configuremethod? "
     "?-validatemethod? ?-cgetmethodvar? ?-configuremethodvar? ?-validatemethodvar? ?-value?",
     Mivo_BiInfoOptionCmd, 0x14},
    {"options", "?pattern?", Mivo_BiInfoOptionsCmd, 0x1e},
    {"type", "", Mivo_BiInfoTypeCmd, 0x16},
    {"typemethod", "?name? ?-protection? ?-type? ?-name? ?-args? ?-body?", Mivo_BiInfoTypeMethodCmd, 0x1e},
    {"typemethods", "?pattern?", Mivo_BiInfoTypeMethodsCmd, 0x1e},
    {"types", "?pattern?", Mivo_BiInfoTypesCmd, 0x1e},
    {"typevariable", "?name? ?-protection? ?-type? ?-name? ?-init? ?-value?", Mivo_BiInfoTypeVariableCmd, 0x1e},
    {"typevars", "?pattern?", Mivo_BiInfoTypeVarsCmd, 0x1e},
    {"variable", "?name? ?-protection? ?-type? ?-name? ?-init? ?-value? ?-config?", Mivo_BiInfoVariableCmd, 0x1f},
    {"variables", "?pattern?", Mivo_BiInfoVariablesCmd, 0x1e},
    {"vars", "?pattern?", Mivo_BiInfoVarsCmd, 0x1f},
    {"widget", "", Mivo_BiInfoWidgetCmd, 0x4},
    {"widgets", "?pattern?", Mivo_BiInfoUnknownCmd, 0x4},
    {"widgetclasses", "?pattern?", Mivo_BiInfoUnknownCmd, 0x4},
    {"widgetadaptor", "", Mivo_BiInfoWidgetadaptorCmd, 0x8},
    {"widgetadaptors", "?pattern?", Mivo_BiInfoUnknownCmd, 0x8},
    {"@error", "", Mivo_DefaultInfoCmd, 0},
};

struct InfoCmd {
    const char *name;
    Rux_ObjCmdProc *proc;
};

// A subcommand exists once it has a row here, and is shown in the usage list once it has one in
// InfoMethodList, so a new one needs both. The names are fully qualified because the commands are
// created from them as they stand.
constexpr InfoCmd infoCmds2[] = {
    {"::mivo::builtin::Info::args", Mivo_BiInfoArgsCmd},
    {"::mivo::builtin::Info::body", Mivo_BiInfoBodyCmd},
    {"::mivo::builtin::Info::class", Mivo_BiInfoClassCmd},
    {"::mivo::builtin::Info::component", Mivo_BiInfoComponentCmd},
    {"::mivo::builtin::Info::components", Mivo_BiInfoComponentsCmd},
    {"::mivo::builtin::Info::default", Mivo_BiInfoDefaultCmd},
    {"::mivo::builtin::Info::delegated", Mivo_BiInfoDelegatedCmd},
    {"::mivo::builtin::Info::extendedclass", Mivo_BiInfoExtendedClassCmd},
    {"::mivo::builtin::Info::function", Mivo_BiInfoFunctionCmd},
    {"::mivo::builtin::Info::heritage", Mivo_BiInfoHeritageCmd},
    {"::mivo::builtin::Info::hulltype", Mivo_BiInfoHullTypeCmd},
    {"::mivo::builtin::Info::hulltypes", Mivo_BiInfoUnknownCmd},
    {"::mivo::builtin::Info::inherit", Mivo_BiInfoInheritCmd},
    {"::mivo::builtin::Info::instances", Mivo_BiInfoInstancesCmd},
    {"::mivo::builtin::Info::method", Mivo_BiInfoMethodCmd},
    {"::mivo::builtin::Info::methods", Mivo_BiInfoMethodsCmd},
    {"::mivo::builtin::Info::option", Mivo_BiInfoOptionCmd},
    {"::mivo::builtin::Info::options", Mivo_BiInfoOptionsCmd},
    {"::mivo::builtin::Info::type", Mivo_BiInfoTypeCmd},
    {"::mivo::builtin::Info::typemethod", Mivo_BiInfoTypeMethodCmd},
    {"::mivo::builtin::Info::typemethods", Mivo_BiInfoTypeMethodsCmd},
    {"::mivo::builtin::Info::types", Mivo_BiInfoTypesCmd},
    {"::mivo::builtin::Info::typevars", Mivo_BiInfoTypeVarsCmd},
    {"::mivo::builtin::Info::typevariable", Mivo_BiInfoTypeVariableCmd},
    {"::mivo::builtin::Info::variable", Mivo_BiInfoVariableCmd},
    {"::mivo::builtin::Info::variables", Mivo_BiInfoVariablesCmd},
    {"::mivo::builtin::Info::vars", Mivo_BiInfoVarsCmd},
    {"::mivo::builtin::Info::unknown", Mivo_BiInfoUnknownCmd},
    {"::mivo::builtin::Info::widget", Mivo_BiInfoWidgetCmd},
    {"::mivo::builtin::Info::widgetadaptor", Mivo_BiInfoWidgetadaptorCmd},
    {"::mivo::builtin::Info::widgets", Mivo_BiInfoUnknownCmd},
    {"::mivo::builtin::Info::widgetclasses", Mivo_BiInfoUnknownCmd},
    {"::mivo::builtin::Info::widgetadaptors", Mivo_BiInfoUnknownCmd},
    {"::mivo::builtin::Info::@error", Mivo_DefaultInfoCmd},
};

MivoObjectInfo *InfoOf(Rux_ClientData clientData) { return static_cast<MivoObjectInfo *>(clientData); }

// The message is added to whatever the result holds already. A caller that follows a failed lookup
// and wants just its own words uses FailFresh.
int Fail(Rux_Interp *interp, const std::string &message) {
    Rux_AppendResult(interp, message.c_str(), nullptr);
    return RUX_ERROR;
}

int FailFresh(Rux_Interp *interp, const std::string &message) {
    Rux_ResetResult(interp);
    return Fail(interp, message);
}

// The text is copied, so it stays good after the object changes or goes. The object must not be
// null.
std::string Str(Rux_Obj *objPtr) { return Rux_GetString(objPtr); }

Rux_Obj *NewStr(const char *text) { return Rux_NewStringObj(text, -1); }

// The value itself, or a new one holding the placeholder when it is unset.
Rux_Obj *OrText(Rux_Obj *objPtr, const char *placeholder) {
    return objPtr != nullptr ? objPtr : NewStr(placeholder);
}

// The cast is not checked: T has to be the type the table was filled with.
template <typename T> T *EntryValue(Rux_HashEntry *hPtr) { return static_cast<T *>(Rux_GetHashValue(hPtr)); }

// This is for tables keyed by value objects. A table keyed by plain text, such as resolveVars,
// needs the text itself as key and is searched in LookupVariable.
template <typename T> T *FindByName(Rux_HashTable *tablePtr, Rux_Obj *namePtr) {
    Rux_HashEntry *hPtr = Rux_FindHashEntry(tablePtr, reinterpret_cast<const char *>(namePtr));
    return hPtr != nullptr ? EntryValue<T>(hPtr) : nullptr;
}

MivoClass *ClassOfFullName(MivoObjectInfo *infoPtr, const char *fullName) {
    Rux_Obj *keyPtr = NewStr(fullName);
    // The reference is there to be dropped after the search, which frees the temporary key.
    Rux_IncrRefCount(keyPtr);
    MivoClass *classPtr = FindByName<MivoClass>(&infoPtr->nameClasses, keyPtr);
    Rux_DecrRefCount(keyPtr);
    return classPtr;
}

// A namespace named as a script in the current namespace would name it.
std::string RelativeName(Rux_Interp *interp, Rux_Namespace *nsPtr) {
    // For the namespace ::a::b the name is "b" when asked from ::a and "::a::b" from anywhere
    // else. Just the direct parent is compared, so a deeper namespace is named in full.
    if (nsPtr->parent == Rux_GetCurrentNamespace(interp)) {
        return nsPtr->name;
    }
    return nsPtr->fullName;
}

// A null pattern means that none was given, and every name passes.
bool Matches(const char *name, const char *pattern) {
    return pattern == nullptr || Rux_StringMatch(name, pattern);
}

// Walks a class and its bases, depth first in declared order.
template <typename F> void ForHierarchy(MivoClass *classPtr, F visit) {
    Mivo_HierIter iter;
    Mivo_InitHierIter(&iter, classPtr);
    for (MivoClass *cPtr = Mivo_AdvanceHierIter(&iter); cPtr != nullptr; cPtr = Mivo_AdvanceHierIter(&iter)) {
        // The visitor returns false to end the walk early, as a search does once it has its
        // record. The iterator is deleted on both ways out.
        if (!visit(cPtr)) {
            break;
        }
    }
    Mivo_DeleteHierIter(&iter);
}

template <typename T, typename F> void ForTable(Rux_HashTable *tablePtr, F visit) {
    // Records come in the table's own order, and a visitor cannot stop the loop. One that looks
    // for a single record has to test whether it already has it, as the searches in
    // Mivo_BiInfoDefaultCmd do.
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(tablePtr, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        visit(EntryValue<T>(hPtr));
    }
}

void AppendName(Rux_Obj *listPtr, Rux_Obj *namePtr) { Rux_ListObjAppendElement(nullptr, listPtr, namePtr); }

void AppendText(Rux_Obj *listPtr, const char *text) { AppendName(listPtr, NewStr(text)); }

// The list can come without a reference, as the result takes its own.
int ReturnList(Rux_Interp *interp, Rux_Obj *listPtr) {
    Rux_SetObjResult(interp, listPtr);
    return RUX_OK;
}

// Null means that the frame is not a method call, or that its object carries no data of this
// extension. FallbackContext treats both alike.
MivoObject *ObjectOfFrame(Rux_Interp *interp, MivoObjectInfo *infoPtr) {
    Rux_ObjectContext contextPtr = MivoFrameCallContext(interp);
    if (contextPtr == nullptr) {
        return nullptr;
    }
    return static_cast<MivoObject *>(
        Rux_ObjectGetMetadata(Rux_ObjectContextObject(contextPtr), infoPtr->objectMetaType));
}

// The context lookup with the strict kind's failure: a hint at the form
// that works, in place of the lookup's own message.
int StrictContext(Rux_Interp *interp, const char *middle, Rux_Obj *wordPtr, MivoClass **classPtrPtr,
                  MivoObject **objectPtrPtr) {
    // As in the variant for delegations, but the hint and the word are passed directly. The class
    // is switched to the object's own, so inherited methods answer for the object.
    if (Mivo_GetContext(interp, classPtrPtr, objectPtrPtr) != RUX_OK) {
        Rux_ResetResult(interp);
        Rux_AppendResult(interp, "\nget info like this instead: ", middle, Rux_GetString(wordPtr), "... }", nullptr);
        return RUX_ERROR;
    }
    if (*objectPtrPtr != nullptr) {
        *classPtrPtr = (*objectPtrPtr)->classPtr;
    }
    return RUX_OK;
}

// The frame fallback kind: outside a class namespace, a method frame of an
// object of the extension still names the class.
int FallbackContext(Rux_Interp *interp, MivoObjectInfo *infoPtr, const char *hint, Rux_Obj *wordPtr,
                    MivoClass **classPtrPtr, MivoObject **objectPtrPtr) {
    if (Mivo_GetContext(interp, classPtrPtr, objectPtrPtr) == RUX_OK) {
        if (*objectPtrPtr != nullptr) {
            *classPtrPtr = (*objectPtrPtr)->classPtr;
        }
        return RUX_OK;
    }
    // The lookup has failed by now and its message is still in the result. It is replaced by the
    // hint below, or cleared if the frame yields an object.
    MivoObject *objectPtr = ObjectOfFrame(interp, infoPtr);
    if (objectPtr == nullptr || objectPtr->classPtr == nullptr) {
        Rux_Obj *resultPtr = NewStr(hint);
        Rux_AppendStringsToObj(resultPtr, Rux_GetString(wordPtr), "... }", nullptr);
        Rux_SetObjResult(interp, resultPtr);
        return RUX_ERROR;
    }
    // The call goes on to succeed, so the failed lookup's message must not remain in its result.
    Rux_ResetResult(interp);
    *objectPtrPtr = objectPtr;
    *classPtrPtr = objectPtr->classPtr;
    return RUX_OK;
}

int PlainContext(Rux_Interp *interp, MivoClass **classPtrPtr, MivoObject **objectPtrPtr) {
    if (Mivo_GetContext(interp, classPtrPtr, objectPtrPtr) != RUX_OK) {
        // Here the text is added after the lookup's own message, where the strict variant would
        // replace it.
        return Fail(interp, "cannot get context ");
    }
    if (*objectPtrPtr != nullptr) {
        *classPtrPtr = (*objectPtrPtr)->classPtr;
    }
    return RUX_OK;
}

// ------------------------------------------------ detail subcommands

// One detail subcommand: its switch words in index order, the order used
// without switches, and the word the index lookup names.
struct SwitchTable {
    // The words end in a null for the index lookup, and count leaves it out. The position of a
    // word is the value of the matching enum, so the two lists have to stay in the same order.
    const char *const *words;
    int count;
    const char *what;
};

// Reads the switch words from objv[first] on into indices; a bad word
// fails with the core's index-lookup message before any value is made.
int ReadSwitches(Rux_Interp *interp, int objc, Rux_Obj *const objv[], int first, const SwitchTable &table,
                 const InfoMethod *row, std::vector<int> &indices) {
    // For info function, first is 2 and the table has 5 words: seven words in all pass and eight
    // fail. The row is read just for this message, with its usage quoted as it stands in
    // InfoMethodList.
    if (objc - first > table.count) {
        Rux_ResetResult(interp);
        Rux_AppendResult(interp, "wrong # args: should be \"info ", row->name, " ", row->usage, "\"", nullptr);
        return RUX_ERROR;
    }
    for (int i = first; i < objc; i++) {
        int index = 0;
        if (Rux_GetIndexFromObj(interp, objv[i], table.words, table.what, 0, &index) != RUX_OK) {
            return RUX_ERROR;
        }
        // The order and any repeats are kept, as the answer lists its values just as they were
        // asked for.
        indices.push_back(index);
    }
    return RUX_OK;
}

const InfoMethod *UsageRow(const char *name) {
    for (const InfoMethod &row : InfoMethodList) {
        if (std::strcmp(row.name, name) == 0) {
            return &row;
        }
    }
    // No row was found; the names passed in this file all have one, and a new caller must see to
    // it as well.
    return nullptr;
}

// Makes the value of every requested switch with value(index); null from
// it is a failure whose message it left.  One switch answers with its
// value, any other count with the list of them; the answer comes held.
// Reading the current value (the switch readIndex) may run a variable's
// traces, which may delete the very records described: it is read last,
// once, when every other field is made.
template <typename F> Rux_Obj *DetailValues(const std::vector<int> &indices, int readIndex, F value) {
    // The slots start as null, so release can run at any point and drops just the values made so
    // far.
    std::vector<Rux_Obj *> values(indices.size(), nullptr);
    auto release = [&]() {
        for (Rux_Obj *valuePtr : values) {
            if (valuePtr != nullptr) {
                Rux_DecrRefCount(valuePtr);
            }
        }
    };
    auto make = [&](size_t i) {
        // The value function may return a stored object or a new one. Taking a reference at once
        // makes both the same to release and protects a stored one if its record goes.
        values[i] = value(indices[i]);
        if (values[i] == nullptr) {
            return false;
        }
        Rux_IncrRefCount(values[i]);
        return true;
    };
    bool reads = false;
    for (size_t i = 0; i < indices.size(); i++) {
        // With a readIndex of -1 no switch matches, so every value is made in this pass and
        // nothing is left for last.
        if (indices[i] == readIndex) {
            reads = true;
        } else if (!make(i)) {
            release();
            return nullptr;
        }
    }
    Rux_Obj *readPtr = nullptr;
    if (reads) {
        // For "-value -name -value" the first pass fills slot 1, then one read serves slots 0 and
        // 2. Traces therefore run once however often the switch is repeated.
        readPtr = value(readIndex);
        if (readPtr == nullptr) {
            release();
            return nullptr;
        }
        Rux_IncrRefCount(readPtr);
        for (size_t i = 0; i < indices.size(); i++) {
            if (indices[i] == readIndex) {
                values[i] = readPtr;
                // Each slot gets a reference of its own because release drops one per slot. The
                // local reference goes after the loop.
                Rux_IncrRefCount(readPtr);
            }
        }
        Rux_DecrRefCount(readPtr);
    }
    if (values.size() == 1) {
        // The slot's reference passes to the caller, so release must not run on this path.
        return values[0];
    }
    Rux_Obj *listPtr = Rux_NewObj();
    Rux_IncrRefCount(listPtr);
    for (Rux_Obj *valuePtr : values) {
        AppendName(listPtr, valuePtr);
    }
    // The list has taken its own references, so those of the slots can go. The list itself stays
    // held for the caller.
    release();
    return listPtr;
}

// This takes over the reference DetailValues returned. Null means that a value failed and its
// message is already the result, so nothing may be reset before the test.
int SetDetailResult(Rux_Interp *interp, Rux_Obj *heldPtr) {
    if (heldPtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_ResetResult(interp);
    // The text is added to the result, so the held value is not needed after this and can be
    // dropped.
    Rux_AppendResult(interp, Rux_GetString(heldPtr), nullptr);
    Rux_DecrRefCount(heldPtr);
    return RUX_OK;
}

Rux_Obj *NoObjectContext(Rux_Interp *interp) {
    // Any earlier text is cleared first. The null returned is what DetailValues takes as failure,
    // so a value function can return this call directly.
    FailFresh(interp, "cannot access object-specific info without an object context");
    return nullptr;
}

// The value an instance or option variable holds, or "<undefined>".
Rux_Obj *InstanceValue(Rux_Interp *interp, const char *name1, const char *name2, MivoObject *objectPtr,
                       MivoClass *classPtr) {
    // Passing a null name2 asks for a plain variable, and an element name asks for an array
    // element. The class tells whose variable is meant when several classes of the hierarchy have
    // one of that name.
    const char *value = MivoGetInstanceVar(interp, name1, name2, objectPtr, classPtr);
    // A failed read is answered with "<undefined>" and not with an error, so the message it may
    // have left is cleared.
    Rux_ResetResult(interp);
    return NewStr(value != nullptr ? value : "<undefined>");
}

// The -args, -body, -name, -protection and -type of a member function.
enum FunctionSwitch { FnArgs, FnBody, FnName, FnProtection, FnType };
// The order must be that of FunctionSwitch, since the index found here is used as the enum value.
constexpr const char *kFunctionSwitches[] = {"-args", "-body", "-name", "-protection", "-type", nullptr};
constexpr SwitchTable kFunctionTable = {kFunctionSwitches, 5, "option"};
// This is the order of the answer without switches; it differs from the order of the words, which
// is alphabetical.
const std::vector<int> kFunctionDefault = {FnProtection, FnType, FnName, FnArgs, FnBody};

Rux_Obj *FunctionValue(MivoMemberFunc *memberFuncPtr, int index, const char *typeWord) {
    MivoMemberCode *codePtr = memberFuncPtr->codePtr;
    switch (index) {
    case FnArgs:
        // Arguments are told when an argument list is known or the member was declared with one.
        // The member's own usage text goes before that of its code, and if neither exists the
        // answer is "<undefined>".
        if ((codePtr != nullptr && codePtr->argListPtr != nullptr) || (memberFuncPtr->flags & MIVO_ARG_SPEC)) {
            if (memberFuncPtr->usagePtr != nullptr) {
                return memberFuncPtr->usagePtr;
            }
            if (codePtr != nullptr && codePtr->usagePtr != nullptr) {
                return codePtr->usagePtr;
            }
        }
        return NewStr("<undefined>");
    case FnBody:
        // A body counts as undefined without a code record, with one marked as not implemented, or
        // without text. The order of the tests keeps a null code record from being read.
        if (codePtr == nullptr || (codePtr->flags & MIVO_IMPLEMENT_NONE) || codePtr->bodyPtr == nullptr) {
            return NewStr("<undefined>");
        }
        return codePtr->bodyPtr;
    case FnName:
        return memberFuncPtr->fullNamePtr;
    case FnProtection:
        return NewStr(Mivo_ProtectionStr(memberFuncPtr->protection));
    default:
        // The method and typemethod forms pass a fixed word. Without one, as in info function, the
        // common bit decides between "proc" and "method".
        if (typeWord != nullptr) {
            return NewStr(typeWord);
        }
        return NewStr((memberFuncPtr->flags & MIVO_COMMON) ? "proc" : "method");
    }
}

MivoMemberFunc *LookupFunction(MivoClass *classPtr, Rux_Obj *namePtr) {
    // The search goes through the class's table of resolved commands, not its own functions table,
    // so the forms of a name it accepts are those entered there.
    MivoCmdLookup *lookupPtr = FindByName<MivoCmdLookup>(&classPtr->resolveCmds, namePtr);
    return lookupPtr != nullptr ? lookupPtr->memberFuncPtr : nullptr;
}

MivoVariable *LookupVariable(MivoClass *classPtr, const char *name) {
    // This table is keyed by plain text, so the name goes in as it is and not as an object.
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->resolveVars, name);
    return hPtr != nullptr ? EntryValue<MivoVarLookup>(hPtr)->variablePtr : nullptr;
}

// The function, method and typemethod details: mark selects the members a
// listing shows (0 for every one but the hidden built-ins), typeWord the
// fixed answer of -type.
int FunctionDetail(Rux_Interp *interp, int objc, Rux_Obj *const objv[], const char *rowName, const char *middle,
                   int mark, const char *typeWord) {
    MivoClass *classPtr = nullptr;
    MivoObject *objectPtr = nullptr;
    if (StrictContext(interp, middle, objv[0], &classPtr, &objectPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    if (objc < 2) {
        Rux_Obj *listPtr = Rux_NewObj();
        ForHierarchy(classPtr, [&](MivoClass *cPtr) {
            ForTable<MivoMemberFunc>(&cPtr->functions, [&](MivoMemberFunc *mPtr) {
                // With a mark, members of that kind are listed and the built-in filter below is
                // not reached.
                if (mark != 0) {
                    if (mPtr->flags & mark) {
                        AppendName(listPtr, mPtr->fullNamePtr);
                    }
                    return;
                }
                if (mPtr->codePtr != nullptr && (mPtr->codePtr->flags & MIVO_BUILTIN)) {
                    const std::string name = Str(mPtr->namePtr);
                    // The kind of the class that defines the member counts here, not that of the
                    // class asked. So setget stays visible when an extended class defines it, even
                    // if a class of another kind inherits it. The built-in info is hidden in every
                    // case.
                    int defining = mPtr->classPtr->flags;
                    if (name == "info" || (name == "setget" && !(defining & MIVO_ECLASS)) ||
                        (name == "installcomponent" && !(defining & (MIVO_WIDGET | MIVO_WIDGETADAPTOR)))) {
                        return;
                    }
                }
                AppendName(listPtr, mPtr->fullNamePtr);
            });
            return true;
        });
        return ReturnList(interp, listPtr);
    }
    MivoMemberFunc *memberFuncPtr = LookupFunction(classPtr, objv[1]);
    // A known name of the wrong kind is reported as if it were unknown. With a mark of 0 neither
    // test applies, so info function accepts every member.
    bool wrongKind = memberFuncPtr != nullptr &&
                     ((mark == MIVO_METHOD && (memberFuncPtr->flags & MIVO_COMMON)) ||
                      (mark == MIVO_TYPE_METHOD && !(memberFuncPtr->flags & MIVO_TYPE_METHOD)));
    if (memberFuncPtr == nullptr || wrongKind) {
        const char *kind = mark == MIVO_METHOD        ? "\" isn't a method in class \""
                           : mark == MIVO_TYPE_METHOD ? "\" isn't a typemethod in class \""
                                                      : "\" isn't a member function in class \"";
        return Fail(interp, "\"" + Str(objv[1]) + kind + classPtr->nsPtr->fullName + "\"");
    }
    std::vector<int> indices;
    // Switches start at the third word. They are read before the record is preserved, so a bad
    // switch can return without a release.
    if (ReadSwitches(interp, objc, objv, 2, kFunctionTable, UsageRow(rowName), indices) != RUX_OK) {
        return RUX_ERROR;
    }
    if (indices.empty()) {
        indices = kFunctionDefault;
    }
    // The record is kept until the result is set, and every path below reaches the matching
    // release.
    Mivo_PreserveData(memberFuncPtr);
    Rux_Obj *valuePtr =
        DetailValues(indices, -1, [&](int index) { return FunctionValue(memberFuncPtr, index, typeWord); });
    int result = SetDetailResult(interp, valuePtr);
    Mivo_ReleaseData(memberFuncPtr);
    return result;
}

enum VariableSwitch { VarConfig, VarInit, VarName, VarProtection, VarType, VarValue };
// The order must be that of VariableSwitch.
constexpr const char *kVariableSwitches[] = {"-config", "-init", "-name", "-protection", "-type", "-value", nullptr};
constexpr SwitchTable kVariableTable = {kVariableSwitches, 6, "option"};

enum TypeVariableSwitch { TvInit, TvName, TvProtection, TvType, TvValue };
constexpr const char *kTypeVariableSwitches[] = {"-init", "-name", "-protection", "-type", "-value", nullptr};
constexpr SwitchTable kTypeVariableTable = {kTypeVariableSwitches, 5, "option"};
// Type variables have no -config, so their indices are one lower than those of variables. This
// table translates them: "-value" is index 4 among the type variable words and becomes VarValue.
constexpr VariableSwitch kTypeVariableAsVariable[] = {VarInit, VarName, VarProtection, VarType, VarValue};

Rux_Obj *VariableValue(Rux_Interp *interp, MivoVariable *variablePtr, MivoObject *objectPtr, int index) {
    switch (index) {
    case VarConfig: {
        MivoMemberCode *codePtr = variablePtr->codePtr;
        // Without usable code the answer is an empty value, not "<undefined>" as for a function's
        // body.
        if (codePtr == nullptr || (codePtr->flags & MIVO_IMPLEMENT_NONE) || codePtr->bodyPtr == nullptr) {
            return Rux_NewObj();
        }
        return codePtr->bodyPtr;
    }
    case VarInit:
        // The variable this has no written initial value; its answer is the full name of the
        // object's command. Without an object, or once its command is gone, the placeholder
        // "<objectName>" stands in.
        if (variablePtr->flags & MIVO_THIS_VAR) {
            if (objectPtr == nullptr || objectPtr->accessCmd == nullptr) {
                return NewStr("<objectName>");
            }
            Rux_Obj *namePtr = Rux_NewObj();
            Rux_GetCommandFullName(interp, objectPtr->accessCmd, namePtr);
            return namePtr;
        }
        return OrText(variablePtr->init, "<undefined>");
    case VarName:
        return variablePtr->fullNamePtr;
    case VarProtection:
        return NewStr(Mivo_ProtectionStr(variablePtr->protection));
    case VarType:
        return NewStr((variablePtr->flags & MIVO_COMMON) ? "common" : "variable");
    default:
        // A common variable belongs to the class and can be read without an object. Every other
        // variable needs one, and asking without it makes the whole call fail.
        if (variablePtr->flags & MIVO_COMMON) {
            const char *value = Mivo_GetCommonVar(interp, Rux_GetString(variablePtr->fullNamePtr),
                                                  variablePtr->classPtr);
            Rux_ResetResult(interp);
            return NewStr(value != nullptr ? value : "<undefined>");
        }
        if (objectPtr == nullptr) {
            return NoObjectContext(interp);
        }
        // The class passed is the one that defines the variable, so a private variable of a base
        // is read from the base even if a derived class has its own of that name.
        return InstanceValue(interp, Rux_GetString(variablePtr->namePtr), nullptr, objectPtr,
                             variablePtr->classPtr);
    }
}

int VariableDetail(Rux_Interp *interp, int objc, Rux_Obj *const objv[], bool typeVariables) {
    MivoClass *classPtr = nullptr;
    MivoObject *objectPtr = nullptr;
    const char *middle = typeVariables ? "\n  namespace eval className { info typevariable"
                                       : "\n  namespace eval className { info variable";
    if (StrictContext(interp, middle, objv[0], &classPtr, &objectPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    if (objc < 2) {
        Rux_Obj *listPtr = Rux_NewObj();
        ForHierarchy(classPtr, [&](MivoClass *cPtr) {
            ForTable<MivoVariable>(&cPtr->variables, [&](MivoVariable *vPtr) {
                // The variable this is shown for the starting class alone. If a class and its base
                // both have one, the listing gives just the first and does not repeat it for the
                // base.
                bool shown = typeVariables ? (vPtr->flags & MIVO_TYPE_VAR) != 0
                                           : !(vPtr->flags & MIVO_THIS_VAR) || cPtr == classPtr;
                if (shown) {
                    AppendName(listPtr, vPtr->fullNamePtr);
                }
            });
            return true;
        });
        return ReturnList(interp, listPtr);
    }
    const char *name = Rux_GetString(objv[1]);
    MivoVariable *variablePtr = LookupVariable(classPtr, name);
    // For info typevariable a variable of another kind is reported as if it did not exist. The
    // record is tested for null before its flags are read.
    if (variablePtr == nullptr || (typeVariables && !(variablePtr->flags & MIVO_TYPE_VAR))) {
        return Fail(interp, std::string("\"") + name + (typeVariables ? "\" isn't a typevariable in class \""
                                                                       : "\" isn't a variable in class \"") +
                                classPtr->nsPtr->fullName + "\"");
    }
    std::vector<int> indices;
    if (ReadSwitches(interp, objc, objv, 2, typeVariables ? kTypeVariableTable : kVariableTable,
                     UsageRow(typeVariables ? "typevariable" : "variable"), indices) != RUX_OK) {
        return RUX_ERROR;
    }
    // The translation comes before the defaults are filled in, because the defaults below are
    // already VariableSwitch values and would be changed a second time.
    if (typeVariables) {
        for (int &index : indices) {
            index = kTypeVariableAsVariable[index];
        }
    }
    if (indices.empty()) {
        indices = {VarProtection, VarType, VarName, VarInit};
        // The configuration code is shown by default just for public variables that belong to
        // objects. For any other the list is one element shorter, so a script reading it by
        // position has to allow for that.
        if (!typeVariables && variablePtr->protection == MIVO_PUBLIC && !(variablePtr->flags & MIVO_COMMON)) {
            indices.push_back(VarConfig);
        }
        // The current value comes last. As it is part of the default answer, asking for an
        // instance variable without switches also needs an object.
        indices.push_back(VarValue);
    }
    // Reading the value can run a trace that deletes the variable. Preserving the record keeps
    // variablePtr usable until the result is set.
    Mivo_PreserveData(variablePtr);
    Rux_Obj *valuePtr =
        DetailValues(indices, VarValue, [&](int index) { return VariableValue(interp, variablePtr, objectPtr, index); });
    int result = SetDetailResult(interp, valuePtr);
    Mivo_ReleaseData(variablePtr);
    return result;
}

// info body and info args: the one value of info function, with the
// delegation of the name reported when the class delegates it.
int BodyOrArgs(Rux_Interp *interp, int objc, Rux_Obj *const objv[], bool body) {
    MivoClass *classPtr = nullptr;
    MivoObject *objectPtr = nullptr;
    const char *middle = body ? "\n  namespace eval className { info body" : "\n  namespace eval className { info args";
    if (StrictContext(interp, middle, objv[0], &classPtr, &objectPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    // The word depends on the subcommand too: for an extended class info body says "method" and
    // info args says "function". The same word is used in all messages below.
    const char *kind = (classPtr->flags & (body ? kExtended : kTypeLike)) ? "method" : "function";
    if (objc != 2) {
        return Fail(interp, std::string("wrong # args: should be \"info ") + (body ? "body " : "args ") + kind + "\"");
    }
    MivoMemberFunc *memberFuncPtr = LookupFunction(classPtr, objv[1]);
    if (memberFuncPtr == nullptr) {
        // The name is not a member, but it may be delegated. Then the message says so, as there is
        // no body or argument list here to show.
        if (classPtr->flags & kExtended) {
            auto *recordPtr = FindByName<MivoDelegatedFunction>(&classPtr->delegatedFunctions, objv[1]);
            if (recordPtr != nullptr) {
                return Fail(interp, std::string("delegated ") +
                                        ((recordPtr->flags & MIVO_TYPE_METHOD) ? "typemethod" : kind) + " \"" +
                                        Str(objv[1]) + "\"");
            }
        }
        return Fail(interp, "\"" + Str(objv[1]) + "\" isn't a " + kind);
    }
    Rux_Obj *valuePtr = FunctionValue(memberFuncPtr, body ? FnBody : FnArgs, nullptr);
    // SetDetailResult drops one reference, so one has to be taken first. For a stored value this
    // leaves the record's own reference alone, and a new value is freed.
    Rux_IncrRefCount(valuePtr);
    return SetDetailResult(interp, valuePtr);
}

// info class, widget, type and widgetadaptor: the class named relative to
// the current namespace, after the kind check of the last three.
int NameClass(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[], const char *word,
              int kind, const char *kindMessage) {
    MivoObjectInfo *infoPtr = InfoOf(clientData);
    if (objc > 1) {
        return Fail(interp, std::string("wrong # args: should be \"info ") + word + "\"");
    }
    std::string hint = std::string("\nget info like this instead: \n  namespace eval className { info ") + word;
    MivoClass *classPtr = nullptr;
    MivoObject *objectPtr = nullptr;
    // This form also works from a method frame outside a class namespace, which the strict lookup
    // would refuse.
    if (FallbackContext(interp, infoPtr, hint.c_str(), objv[0], &classPtr, &objectPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    // A kind of 0 means that any class will do, as for info class; kindMessage is then not used
    // and may be null.
    if (kind != 0 && !(classPtr->flags & kind)) {
        return Fail(interp, kindMessage);
    }
    Rux_Namespace *nsPtr = nullptr;
    if (objectPtr != nullptr) {
        // The object's class is the one it was made from, so a method inherited from a base names
        // the derived class.
        nsPtr = objectPtr->classPtr->nsPtr;
    } else if (kind == 0 && infoPtr->useOldResolvers) {
        // With the old resolvers info class without an object answers for the namespace it was
        // called from. That lookup may give null, which the naming below allows for.
        nsPtr = Mivo_GetUplevelNamespace(interp, 1);
    } else {
        MivoClass *contextIclsPtr = classPtr;
        MIVO_ASSERT(contextIclsPtr != 0L, kInfoFile);
        MIVO_ASSERT(contextIclsPtr->nsPtr != 0L, kInfoFile);
        nsPtr = contextIclsPtr->nsPtr;
    }
    Rux_Namespace *currentPtr = Rux_GetCurrentNamespace(interp);
    // Without a namespace to name, the current one is given in full. Otherwise a class directly
    // below the current namespace appears under its short name.
    std::string name = nsPtr != nullptr ? RelativeName(interp, nsPtr) : currentPtr->fullName;
    Rux_SetObjResult(interp, Rux_NewStringObj(name.data(), static_cast<int>(name.size())));
    return RUX_OK;
}

int InheritOrHeritage(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[],
                      bool heritage) {
    MivoObjectInfo *infoPtr = InfoOf(clientData);
    const char *word = heritage ? "heritage" : "inherit";
    if (objc > 1) {
        return Fail(interp, std::string("wrong # args: should be \"info ") + word + "\"");
    }
    MivoClass *contextClass = nullptr;
    MivoObject *objectPtr = nullptr;
    std::string middle = std::string("\n  namespace eval className { info ") + word;
    // This lookup decides whether the call is allowed at all. The class it finds is not the one
    // described; that is worked out below from the call stack and the calling namespace.
    if (StrictContext(interp, middle.c_str(), objv[0], &contextClass, &objectPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    // The top of the stack is the member function being run. It is null when the command was
    // called outside of any.
    auto *callPtr = static_cast<MivoCallContext *>(Mivo_PeekStack(&infoPtr->contextStack));
    Rux_Namespace *upPtr = Mivo_GetUplevelNamespace(interp, 1);
    MivoClass *classPtr = nullptr;
    if (callPtr != nullptr) {
        classPtr = callPtr->memberFuncPtr->classPtr;
        MivoObject *callObject = callPtr->objectPtr;
        // With the old resolvers, a call from a namespace other than that of the member's class
        // answers for the class of that namespace. If it has none, the object's own class answers.
        if (infoPtr->useOldResolvers) {
            if (callObject != nullptr && upPtr != classPtr->nsPtr) {
                MivoClass *upClass = ClassOfNamespace(infoPtr, upPtr);
                classPtr = upClass != nullptr ? upClass : callObject->classPtr;
            }
        } else if (callObject != nullptr && Str(callPtr->memberFuncPtr->namePtr) == "info") {
            // When the running member is info itself, the class that defines it is not the one of
            // interest, so the object's class is taken.
            classPtr = callObject->classPtr;
        }
    } else if (upPtr != nullptr) {
        // Outside of any member the calling namespace has to be a class's own, and the class is
        // found by its full name.
        classPtr = ClassOfFullName(infoPtr, upPtr->fullName);
    }
    if (classPtr == nullptr) {
        return FailFresh(interp, std::string("cannot find class name for namespace \"") +
                                     (upPtr != nullptr ? upPtr->fullName : "") + "\"");
    }
    // The list is held because it is used as a working value: its text is copied into the result
    // at the end, and the error path has to free it.
    Rux_Obj *listPtr = Rux_NewObj();
    Rux_IncrRefCount(listPtr);
    if (!heritage) {
        // Inherit gives just the direct bases, in the order of the list, where heritage walks the
        // whole hierarchy and starts with the class itself.
        for (Mivo_ListElem *elemPtr = classPtr->bases.head; elemPtr != nullptr; elemPtr = elemPtr->next) {
            auto *basePtr = static_cast<MivoClass *>(elemPtr->value);
            // A base without a namespace is named by the full name in its record here, while
            // heritage treats the same state as an error.
            std::string name = basePtr->nsPtr != nullptr ? RelativeName(interp, basePtr->nsPtr) : Str(basePtr->fullNamePtr);
            AppendText(listPtr, name.c_str());
        }
    } else {
        MivoClass *missing = nullptr;
        ForHierarchy(classPtr, [&](MivoClass *cPtr) {
            if (cPtr->nsPtr == nullptr) {
                // The visitor cannot return from the outer function, so it notes the class and
                // ends the walk. The failure is reported after the loop, when the iterator has
                // been deleted.
                missing = cPtr;
                return false;
            }
            AppendText(listPtr, RelativeName(interp, cPtr->nsPtr).c_str());
            return true;
        });
        if (missing != nullptr) {
            Rux_DecrRefCount(listPtr);
            return Fail(interp, "MIVO: iclsPtr->nsPtr == NULL" + Str(missing->fullNamePtr));
        }
    }
    // The result gets a string made from the list, not the list object, so the list can be dropped
    // right after.
    Rux_SetObjResult(interp, Rux_NewStringObj(Rux_GetString(listPtr), -1));
    Rux_DecrRefCount(listPtr);
    return RUX_OK;
}

// ------------------------------------------------ extended details

enum OptionSwitch {
    // These values are the positions of the words in kOptionSwitches, so an insertion must be made
    // at the same place in both.
    OpCgetMethod, OpCgetMethodVar, OpClass, OpConfigureMethod, OpConfigureMethodVar, OpDefault,
    OpName, OpProtection, OpResource, OpValidateMethod, OpValidateMethodVar, OpValue
};
constexpr const char *kOptionSwitches[] = {
    "-cgetmethod", "-cgetmethodvar", "-class", "-configuremethod", "-configuremethodvar", "-default",
    "-name", "-protection", "-resource", "-validatemethod", "-validatemethodvar", "-value", nullptr};
constexpr SwitchTable kOptionTable = {kOptionSwitches, 12, "option"};

Rux_Obj *OptionValue(Rux_Interp *interp, MivoOption *optionPtr, MivoObject *objectPtr, int index) {
    switch (index) {
    case OpCgetMethod:
        return OrText(optionPtr->cgetMethodPtr, "");
    case OpCgetMethodVar:
        return OrText(optionPtr->cgetMethodVarPtr, "");
    case OpClass:
        return OrText(optionPtr->classNamePtr, "");
    case OpConfigureMethod:
        return OrText(optionPtr->configureMethodPtr, "");
    case OpConfigureMethodVar:
        return OrText(optionPtr->configureMethodVarPtr, "");
    case OpDefault:
        // An unset default is shown as "<undefined>", which keeps it apart from a default that is
        // the empty string. The other unset attributes are given as empty.
        return OrText(optionPtr->defaultValuePtr, "<undefined>");
    case OpName:
        return optionPtr->fullNamePtr;
    case OpProtection:
        return NewStr(Mivo_ProtectionStr(optionPtr->protection));
    case OpResource:
        return OrText(optionPtr->resourceNamePtr, "");
    case OpValidateMethod:
        return OrText(optionPtr->validateMethodPtr, "");
    case OpValidateMethodVar:
        return OrText(optionPtr->validateMethodVarPtr, "");
    default:
        if (objectPtr == nullptr) {
            return NoObjectContext(interp);
        }
        // Option values are elements of the array mivo_options with the option's name as index, so
        // -color is read from mivo_options(-color).
        return InstanceValue(interp, "mivo_options", Rux_GetString(optionPtr->namePtr), objectPtr,
                             optionPtr->classPtr);
    }
}

enum ComponentSwitch { CoName, CoInherit, CoValue };
// The order is that of ComponentSwitch. The table names its words "component" in the message for a
// bad switch, where the other tables say "option".
constexpr const char *kComponentSwitches[] = {"-name", "-inherit", "-value", nullptr};
constexpr SwitchTable kComponentTable = {kComponentSwitches, 3, "component"};

Rux_Obj *ComponentValue(Rux_Interp *interp, MivoComponent *componentPtr, MivoObject *objectPtr, int index) {
    switch (index) {
    case CoName:
        // The name given is that of the component's variable, in full. The variable must exist;
        // this is not checked here.
        return componentPtr->variablePtr->fullNamePtr;
    case CoInherit:
        return NewStr((componentPtr->flags & 0x1) ? "1" : "0");
    default:
        if (objectPtr == nullptr) {
            return NoObjectContext(interp);
        }
        // The variable is read under the component's simple name in the class that defines it,
        // which may be a base of the object's class.
        return InstanceValue(interp, Rux_GetString(componentPtr->namePtr), nullptr, objectPtr,
                             componentPtr->variablePtr->classPtr);
    }
}

// info methods and info typemethods: the fixed names, then the simple names
// of the class's own members and delegations that keep accepts, but "*"
// and the fixed names; each when it matches the pattern.
template <typename M, typename D>
int OwnMethodNames(Rux_Interp *interp, Rux_Obj *patternPtr, std::initializer_list<const char *> fixed,
                   M keepMember, D keepDelegated) {
    // Members and delegations come from this one class; its bases are not walked.
    MivoClass *classPtr = nullptr;
    MivoObject *objectPtr = nullptr;
    if (PlainContext(interp, &classPtr, &objectPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    const char *pattern = patternPtr != nullptr ? Rux_GetString(patternPtr) : nullptr;
    Rux_Obj *listPtr = Rux_NewObj();
    for (const char *name : fixed) {
        if (Matches(name, pattern)) {
            AppendText(listPtr, name);
        }
    }
    // A fixed name was already listed above, so a member that bears it would appear twice: a class
    // with its own info method still shows "info" once. The name "*" stands for every other name
    // in a delegation and is no method itself.
    auto shown = [&](Rux_Obj *namePtr) {
        const std::string name = Str(namePtr);
        for (const char *word : fixed) {
            if (name == word) {
                return false;
            }
        }
        return name != "*" && Matches(name.c_str(), pattern);
    };
    ForTable<MivoMemberFunc>(&classPtr->functions, [&](MivoMemberFunc *mPtr) {
        if (keepMember(mPtr) && shown(mPtr->namePtr)) {
            AppendName(listPtr, mPtr->namePtr);
        }
    });
    ForTable<MivoDelegatedFunction>(&classPtr->delegatedFunctions, [&](MivoDelegatedFunction *dPtr) {
        if (keepDelegated(dPtr) && shown(dPtr->namePtr)) {
            AppendName(listPtr, dPtr->namePtr);
        }
    });
    return ReturnList(interp, listPtr);
}

int PatternList(Rux_Interp *interp, int objc, const char *usage) {
    // objv[0] is the subcommand and objv[1] the pattern, so more than two words are too many.
    if (objc > 2) {
        return Fail(interp, std::string("wrong # args should be: ") + usage);
    }
    return RUX_OK;
}

// The pattern rule of typevars and instances, checked before their
// context lookup.
int PatternThenContext(Rux_Interp *interp, int objc, Rux_Obj *const objv[], const char *usage,
                       MivoClass **classPtrPtr, const char **patternPtr) {
    // The count is checked first, so a call with too many words gets the usage message even where
    // there is no class context.
    if (PatternList(interp, objc, usage) != RUX_OK) {
        return RUX_ERROR;
    }
    MivoObject *objectPtr = nullptr;
    if (PlainContext(interp, classPtrPtr, &objectPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    *patternPtr = objc == 2 ? Rux_GetString(objv[1]) : nullptr;
    return RUX_OK;
}

// The list of subcommands is added just inside a class namespace; elsewhere the message is its
// first line alone. The return is an error in either case, so callers can return it directly.
int UsageError(Rux_Interp *interp, MivoObjectInfo *infoPtr) {
    Rux_Obj *resultPtr = NewStr("wrong # args: should be one of...\n");
    MivoGetInfoUsage(interp, resultPtr, infoPtr);
    Rux_SetObjResult(interp, resultPtr);
    return RUX_ERROR;
}

// Runs the command of that name with the call's arguments; its errors name
// the words the script wrote.
int InvokeAs(Rux_Interp *interp, const char *command, int objc, Rux_Obj *const objv[]) {
    std::vector<Rux_Obj *> words(objv, objv + objc);
    // The words are a copy of the call, so the caller's array is not changed. There has to be at
    // least one word, the command itself.
    words[0] = NewStr(command);
    // One pass holds the new first word and the caller's words alike, and a matching pass after
    // the call releases them all. The new word is freed by that.
    for (Rux_Obj *wordPtr : words) {
        Rux_IncrRefCount(wordPtr);
    }
    int isRoot = Mivo_InitRewriteEnsemble(interp, 1, 1, objc, objv);
    int result = Rux_EvalObjv(interp, objc, words.data(), RUX_EVAL_INVOKE);
    Mivo_ResetRewriteEnsemble(interp, isRoot);
    for (Rux_Obj *wordPtr : words) {
        Rux_DecrRefCount(wordPtr);
    }
    return result;
}

// The core's info ensemble's mapping, copied: the ensemble holds the one
// it has, and a dictionary is changed in place only when unshared.
Rux_Obj *InfoMapCopy(Rux_Interp *interp, Rux_Command **tokenPtr) {
    *tokenPtr = Rux_FindCommand(interp, "info", nullptr, RUX_GLOBAL_ONLY);
    Rux_Obj *dictPtr = nullptr;
    // Null covers an absent info command, one that is no ensemble, and an ensemble without a
    // mapping. The callers then have nothing to change and do not treat it as an error.
    if (*tokenPtr == nullptr || !Rux_IsEnsemble(*tokenPtr) ||
        Rux_GetEnsembleMappingDict(nullptr, *tokenPtr, &dictPtr) != RUX_OK || dictPtr == nullptr) {
        return nullptr;
    }
    dictPtr = Rux_DuplicateObj(dictPtr);
    // The copy is returned with one reference, which the caller drops after storing or giving up
    // the mapping.
    Rux_IncrRefCount(dictPtr);
    return dictPtr;
}

} // namespace

extern "C" {

// All commands created with this procedure share one MivoObjectInfo, so the deletion of a single
// command must not free it.
void MivoDeleteInfoSubCmd(Rux_ClientData) {}

void MivoGetInfoUsage(Rux_Interp *interp, Rux_Obj *objPtr, MivoObjectInfo *infoPtr) {
    // The class comes from the current namespace alone, not from an object. Without a class the
    // text is left as it was.
    MivoClass *classPtr = ClassOfNamespace(infoPtr, Rux_GetCurrentNamespace(interp));
    if (classPtr == nullptr) {
        return;
    }
    const char *separator = "  ";
    bool trailer = false;
    for (const InfoMethod &row : InfoMethodList) {
        // The subcommand vars works but is not shown in the list.
        if (std::strcmp(row.name, "vars") == 0) {
            continue;
        }
        if (std::strcmp(row.name, "@error") == 0) {
            trailer = true;
            continue;
        }
        // One common bit is enough, so a row with several kinds in its mask is shown for a class
        // of any of them. The "@error" row has a mask of 0 and is handled before this.
        if (classPtr->flags & row.mask) {
            Rux_AppendStringsToObj(objPtr, separator, "info ", row.name, nullptr);
            if (row.usage[0] != '\0') {
                Rux_AppendStringsToObj(objPtr, " ", row.usage, nullptr);
            }
            separator = "\n  ";
        }
    }
    if (trailer) {
        Rux_AppendToObj(objPtr, "\n...and others described on the man page", -1);
    }
}

int MivoInfoInit(Rux_Interp *interp) {
    // The record has to be registered under MIVO_INFO_KEY before this runs, as it becomes the
    // client data of every command made below.
    auto *infoPtr = static_cast<MivoObjectInfo *>(Rux_GetAssocData(interp, MIVO_INFO_KEY, nullptr));
    // One row describes one ensemble. Its commands come either from cmds with a count or from rows
    // that end in a nameless one; the field not used is null or 0.
    struct Level {
        const char *nsName;
        const char *panicText;
        const InfoCmd *cmds;
        size_t count;
        const MivoInfoDelegatedCmd *rows; // ended by a row without a name
        Rux_CmdDeleteProc *deleteProc;
        const char *unknown;
    };
    const Level levels[] = {
        {"::mivo::builtin::Info", "MIVO: error in creating namespace: ::mivo::builtin::Info \n", infoCmds2,
         sizeof infoCmds2 / sizeof infoCmds2[0], nullptr, MivoDeleteInfoSubCmd, "::mivo::builtin::Info::unknown"},
        {"::mivo::builtin::Info::delegated", "MIVO: error in creating namespace: ::mivo::builtin::Info::delegated \n",
         nullptr, 0, infoCmdsDelegated2, nullptr, "::mivo::builtin::Info::delegated::unknown"},
    };
    int result = RUX_OK;
    for (const Level &level : levels) {
        // The levels are in order from the outside in, so the namespace Info exists when delegated
        // is made inside it.
        Rux_Namespace *nsPtr = Rux_CreateNamespace(interp, level.nsName, nullptr, nullptr);
        if (nsPtr == nullptr) {
            Rux_Panic(level.panicText);
        }
        Rux_CreateEnsemble(interp, nsPtr->fullName, nsPtr, RUX_ENSEMBLE_PREFIX);
        // The pattern covers names that begin with a lower case letter. The "@error" commands do
        // not match it and so are not exported.
        Rux_Export(interp, nsPtr, "[a-z]*", 1);
        for (size_t i = 0; i < level.count; i++) {
            Rux_CreateObjCommand(interp, level.cmds[i].name, level.cmds[i].proc, infoPtr, level.deleteProc);
        }
        // The row pointer is null for the first level, so it is tested before the name it points
        // to.
        for (const MivoInfoDelegatedCmd *rowPtr = level.rows; rowPtr != nullptr && rowPtr->name != nullptr; rowPtr++) {
            Rux_CreateObjCommand(interp, rowPtr->name, rowPtr->proc, infoPtr, level.deleteProc);
        }
        Rux_Obj *namePtr = NewStr(level.nsName);
        Rux_IncrRefCount(namePtr);
        // The ensemble is looked up again by name to get the token that the handler has to be set
        // on. If it is not there, the message is left and the start-up fails.
        Rux_Command *token = Rux_FindEnsemble(interp, namePtr, RUX_LEAVE_ERR_MSG);
        Rux_DecrRefCount(namePtr);
        if (token == nullptr) {
            return RUX_ERROR;
        }
        Rux_Obj *handlerPtr = NewStr(level.unknown);
        Rux_IncrRefCount(handlerPtr);
        // Subcommands an ensemble does not know go to its unknown command. For Info that is
        // Mivo_BiInfoUnknownCmd, which hands them on to the core's info.
        result = Rux_SetEnsembleUnknownHandler(interp, token, handlerPtr);
        Rux_DecrRefCount(handlerPtr);
        if (result != RUX_OK) {
            return result;
        }
    }
    return result;
}

int MivoHookInfoEnsemble(Rux_Interp *interp, MivoObjectInfo *infoPtr) {
    Rux_Command *token = nullptr;
    Rux_Obj *dictPtr = InfoMapCopy(interp, &token);
    // Without a mapping to extend, the core's info stays as it is and that is a success. None of
    // the names below are set then.
    if (dictPtr == nullptr) {
        return RUX_OK;
    }
    infoPtr->varsWord = NewStr("vars");
    Rux_IncrRefCount(infoPtr->varsWord);
    Rux_Obj *targetPtr = nullptr;
    Rux_DictObjGet(nullptr, dictPtr, infoPtr->varsWord, &targetPtr);
    // The earlier target of vars is remembered with a reference of its own, so that
    // MivoUnhookInfoEnsemble can put it back. It may be null if the mapping had no such entry.
    infoPtr->origInfoVarsTarget = targetPtr;
    if (targetPtr != nullptr) {
        Rux_IncrRefCount(targetPtr);
    }
    infoPtr->infoEnsembleName = NewStr("::mivo::builtin::Info");
    Rux_IncrRefCount(infoPtr->infoEnsembleName);
    infoPtr->infoVarsName = NewStr("::mivo::builtin::Info::vars");
    Rux_IncrRefCount(infoPtr->infoVarsName);
    Rux_Obj *keyPtr = NewStr("mivoinfo");
    Rux_IncrRefCount(keyPtr);
    // With this entry "info mivoinfo class" reaches the ensemble of this extension.
    // MivoEnsembleSubCmd builds just such calls, so the two spellings of the key must agree.
    Rux_DictObjPut(nullptr, dictPtr, keyPtr, infoPtr->infoEnsembleName);
    Rux_DecrRefCount(keyPtr);
    // The vars subcommand now goes to Mivo_BiInfoVarsCmd for every caller, in a class or not. That
    // command runs the core's version itself where no type's class is concerned.
    Rux_DictObjPut(nullptr, dictPtr, infoPtr->varsWord, infoPtr->infoVarsName);
    // All changes were made in the copy, so the ensemble sees both new entries at once.
    int result = Rux_SetEnsembleMappingDict(interp, token, dictPtr);
    Rux_DecrRefCount(dictPtr);
    return result;
}

void MivoUnhookInfoEnsemble(Rux_Interp *interp, MivoObjectInfo *infoPtr) {
    // This name is set when the mapping was hooked; null means there is nothing to undo.
    if (infoPtr->infoEnsembleName == nullptr) {
        return;
    }
    Rux_Command *token = nullptr;
    // The core's info may be gone or replaced by now. The mapping is then left alone, but the
    // remembered target below is released all the same.
    if (Rux_Obj *dictPtr = InfoMapCopy(interp, &token)) {
        Rux_Obj *varsPtr = NewStr("vars");
        Rux_Obj *mivoInfoPtr = NewStr("mivoinfo");
        Rux_IncrRefCount(varsPtr);
        Rux_IncrRefCount(mivoInfoPtr);
        // Both entries are taken out first, and the old target of vars is put back if there was
        // one. A mapping that had no vars entry thus ends without one.
        Rux_DictObjRemove(nullptr, dictPtr, varsPtr);
        Rux_DictObjRemove(nullptr, dictPtr, mivoInfoPtr);
        if (infoPtr->origInfoVarsTarget != nullptr) {
            Rux_DictObjPut(nullptr, dictPtr, varsPtr, infoPtr->origInfoVarsTarget);
        }
        Rux_SetEnsembleMappingDict(interp, token, dictPtr);
        Rux_DecrRefCount(dictPtr);
        Rux_DecrRefCount(varsPtr);
        Rux_DecrRefCount(mivoInfoPtr);
    }
    if (infoPtr->origInfoVarsTarget != nullptr) {
        Rux_DecrRefCount(infoPtr->origInfoVarsTarget);
        // Clearing the pointer with the release keeps the reference from being dropped twice.
        infoPtr->origInfoVarsTarget = nullptr;
    }
}

int Mivo_BiInfoCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // The bare command has no subcommand to pass on, so it gets the usage list. Everything else
    // goes through "::info mivoinfo".
    if (objc == 1) {
        return UsageError(interp, InfoOf(clientData));
    }
    return MivoEnsembleSubCmd(clientData, interp, "info", objc, objv, "Mivo_BiInfoCmd");
}

int Mivo_BiInfoClassCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // A kind of 0 skips the kind check, so no message for it is needed.
    return NameClass(clientData, interp, objc, objv, "class", 0, nullptr);
}

int Mivo_BiInfoWidgetCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return NameClass(clientData, interp, objc, objv, "widget", MIVO_WIDGET, "object or class is no widget");
}

int Mivo_BiInfoTypeCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return NameClass(clientData, interp, objc, objv, "type", MIVO_TYPE, "object or class is no type");
}

int Mivo_BiInfoWidgetadaptorCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return NameClass(clientData, interp, objc, objv, "widgetadaptor", MIVO_WIDGETADAPTOR,
                     "object or class is no widgetadaptor");
}

int Mivo_BiInfoHullTypeCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc > 1) {
        return Fail(interp, "wrong # args: should be \"info hulltype\"");
    }
    MivoClass *classPtr = nullptr;
    MivoObject *objectPtr = nullptr;
    if (FallbackContext(interp, InfoOf(clientData),
                        "\nget info like this instead: \n  namespace eval className { info hulltype", objv[0],
                        &classPtr, &objectPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    // The other kinds have no hull type, and an error tells them apart from a widget that has not
    // set one.
    if (!(classPtr->flags & MIVO_WIDGET)) {
        return Fail(interp, "object or class is no widget. Only ::mivo::widget has a hulltype.");
    }
    // A widget class without a hull type of its own answers with nothing.
    Rux_SetObjResult(interp, OrText(classPtr->hullTypePtr, ""));
    return RUX_OK;
}

int Mivo_BiInfoInheritCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return InheritOrHeritage(clientData, interp, objc, objv, false);
}

int Mivo_BiInfoHeritageCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return InheritOrHeritage(clientData, interp, objc, objv, true);
}

int Mivo_BiInfoFunctionCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // The mark of 0 lists and accepts members of every kind, and without a type word -type is
    // worked out from the member's flags.
    return FunctionDetail(interp, objc, objv, "function", "\n  namespace eval className { info function", 0, nullptr);
}

int Mivo_BiInfoMethodCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return FunctionDetail(interp, objc, objv, "method", "\n  namespace eval className { info method", MIVO_METHOD,
                          "method");
}

int Mivo_BiInfoTypeMethodCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return FunctionDetail(interp, objc, objv, "typemethod", "\n  namespace eval className { info function",
                          MIVO_TYPE_METHOD, "typemethod");
}

int Mivo_BiInfoVariableCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return VariableDetail(interp, objc, objv, false);
}

int Mivo_BiInfoTypeVariableCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return VariableDetail(interp, objc, objv, true);
}

int Mivo_BiInfoBodyCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return BodyOrArgs(interp, objc, objv, true);
}

int Mivo_BiInfoArgsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return BodyOrArgs(interp, objc, objv, false);
}

int Mivo_BiInfoVarsCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoObjectInfo *infoPtr = InfoOf(clientData);
    MivoClass *classPtr = ClassOfNamespace(infoPtr, Rux_GetCurrentNamespace(interp));
    // In the namespace of a type, widget or widgetadaptor the answer is made up of the class's
    // type variables, and the core's vars is not asked.
    if (classPtr != nullptr && (classPtr->flags & kTypeLike)) {
        const char *pattern = objc == 2 ? Rux_GetString(objv[1]) : nullptr;
        Rux_Obj *listPtr = Rux_NewObj();
        ForTable<MivoVariable>(&classPtr->variables, [&](MivoVariable *vPtr) {
            if ((vPtr->flags & MIVO_TYPE_VARIABLE) && Matches(Rux_GetString(vPtr->namePtr), pattern)) {
                AppendName(listPtr, vPtr->namePtr);
            }
        });
        // The options array is added by name, as it is not among the variables this loop takes.
        AppendText(listPtr, "mivo_options");
        return ReturnList(interp, listPtr);
    }
    // Everywhere else the core's command gives the answer first. It is final when it failed or
    // when no pattern was given; otherwise variables of a class named by the pattern are added to
    // it.
    int result = InvokeAs(interp, "::rux::info::vars", objc, objv);
    if (result != RUX_OK || objc < 2) {
        return result;
    }
    Rux_DString buffer;
    char *head = nullptr;
    char *tail = nullptr;
    Mivo_ParseNamespPath(Rux_GetString(objv[1]), &buffer, &head, &tail);
    // No qualifier means the current namespace and an empty one the global namespace. So "x*"
    // looks here, "::x*" globally, and "::Foo::x*" in ::Foo. An unknown namespace gives null,
    // which ClassOfNamespace accepts.
    Rux_Namespace *nsPtr = head == nullptr   ? Rux_GetCurrentNamespace(interp)
                           : head[0] == '\0' ? Rux_GetGlobalNamespace(interp)
                                             : Rux_FindNamespace(interp, head, nullptr, 0);
    // From here on only the question whether head is null matters; its text is not read again.
    Rux_DStringFree(&buffer);
    MivoClass *nsClass = ClassOfNamespace(infoPtr, nsPtr);
    if (nsClass == nullptr) {
        return result;
    }
    // The result is the interpreter's own once unshared; nothing below
    // runs a script, so it is extended in place.
    Rux_Obj *listPtr = Rux_GetObjResult(interp);
    if (Rux_IsShared(listPtr)) {
        listPtr = Rux_DuplicateObj(listPtr);
        Rux_SetObjResult(interp, listPtr);
    }
    ForTable<MivoVariable>(&nsClass->variables, [&](MivoVariable *vPtr) {
        // Type variables are added, and common variables that are not public.
        if ((vPtr->flags & MIVO_TYPE_VARIABLE) ||
            ((vPtr->flags & MIVO_COMMON) && vPtr->protection != MIVO_PUBLIC)) {
            // A qualified pattern is answered with full names, an unqualified one with simple
            // names, so the added names have the form the script asked in.
            AppendName(listPtr, head != nullptr ? vPtr->fullNamePtr : vPtr->namePtr);
        }
    });
    return result;
}

int Mivo_BiInfoUnknownCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // As the ensemble's handler it gets its own name, the ensemble and the unknown subcommand,
    // which makes three words. A call with fewer has no subcommand at objv[2] and gets the usage
    // list.
    if (objc < 3) {
        return UsageError(interp, InfoOf(clientData));
    }
    // The core's info runs in the frame of the call: a tail call would end
    // the method that asked, and answer for its caller.
    Rux_Obj *words[2] = {NewStr("::info"), objv[2]};
    // The handler does not run the subcommand but answers with the words to run instead: for
    // "exists" the result is the list "::info exists".
    Rux_SetObjResult(interp, Rux_NewListObj(2, words));
    return RUX_OK;
}

int Mivo_DefaultInfoCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    Rux_CommandInfo info;
    // Without a core command to pass the call to, the answer is the bad option message with the
    // usage of this ensemble.
    if (!Rux_GetCommandInfo(interp, "::info", &info) || info.objectProc == nullptr) {
        Rux_Obj *resultPtr = NewStr("bad option \"");
        Rux_AppendStringsToObj(resultPtr, Rux_GetString(objv[0]), "\" should be one of...\n", nullptr);
        Mivo_GetEnsembleUsageForObj(interp, objv[0], resultPtr);
        Rux_SetObjResult(interp, resultPtr);
        return RUX_ERROR;
    }
    // The core's procedure is called directly with the same words, so no second lookup of the name
    // takes place.
    int result = info.objectProc(info.objectProcData, interp, objc, objv);
    // Ten is the length of "bad option". Just this error means that the core does not know the
    // subcommand either; any other error is left as it is.
    if (result == RUX_ERROR && std::strncmp(Rux_GetStringResult(interp), "bad option", 10) == 0) {
        // The result may be shared, so the longer message is built in a copy. It keeps the core's
        // own list and adds the one of this ensemble after "or".
        Rux_Obj *resultPtr = Rux_DuplicateObj(Rux_GetObjResult(interp));
        Rux_AppendToObj(resultPtr, "\nor", -1);
        Mivo_GetEnsembleUsageForObj(interp, objv[0], resultPtr);
        Rux_SetObjResult(interp, resultPtr);
    }
    return result;
}

int Mivo_BiInfoDelegatedCmd(Rux_ClientData, Rux_Interp *, int, Rux_Obj *const[]) { return RUX_OK; }

int Mivo_BiInfoOptionCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *classPtr = nullptr;
    MivoObject *objectPtr = nullptr;
    if (StrictContext(interp, "\n  namespace eval className { info option", objv[0], &classPtr, &objectPtr) !=
        RUX_OK) {
        return RUX_ERROR;
    }
    if (objc < 2) {
        // The listing comes from the classes and works without an object, while the detail form
        // below needs one. It covers the class and all its bases.
        Rux_Obj *listPtr = Rux_NewObj();
        ForHierarchy(classPtr, [&](MivoClass *cPtr) {
            ForTable<MivoOption>(&cPtr->options, [&](MivoOption *oPtr) { AppendName(listPtr, oPtr->namePtr); });
            return true;
        });
        return ReturnList(interp, listPtr);
    }
    // Only an object knows the options it was made with.
    if (objectPtr == nullptr) {
        NoObjectContext(interp);
        return RUX_ERROR;
    }
    MivoOption *optionPtr = FindByName<MivoOption>(&objectPtr->options, objv[1]);
    if (optionPtr == nullptr) {
        return Fail(interp, "\"" + Str(objv[1]) + "\" isn't a option in object \"" + Str(objectPtr->namePtr) + "\"");
    }
    std::vector<int> indices;
    if (ReadSwitches(interp, objc, objv, 2, kOptionTable, UsageRow("option"), indices) != RUX_OK) {
        return RUX_ERROR;
    }
    if (indices.empty()) {
        // The validate words and the current value are left out of the default answer and must be
        // asked for. A call without switches therefore reads no variable and runs no trace.
        indices = {OpProtection, OpName, OpResource, OpClass, OpDefault, OpCgetMethod, OpCgetMethodVar,
                   OpConfigureMethod, OpConfigureMethodVar};
    }
    // The option's record was found through the object, and reading its value may run a trace that
    // ends the object. So it is the object that is preserved here.
    Mivo_PreserveData(objectPtr);
    Rux_Obj *valuePtr =
        DetailValues(indices, OpValue, [&](int index) { return OptionValue(interp, optionPtr, objectPtr, index); });
    int result = SetDetailResult(interp, valuePtr);
    Mivo_ReleaseData(objectPtr);
    return result;
}

int Mivo_BiInfoComponentCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoObjectInfo *infoPtr = InfoOf(clientData);
    MivoClass *contextClass = nullptr;
    MivoObject *objectPtr = nullptr;
    if (StrictContext(interp, "\n  namespace eval className { info component", objv[0], &contextClass,
                      &objectPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_Namespace *nsPtr = Mivo_GetUplevelNamespace(interp, 1);
    // At the top level the caller's namespace says nothing about a class, so the context's class
    // is used instead.
    if (nsPtr == nullptr || nsPtr == Rux_GetGlobalNamespace(interp)) {
        nsPtr = contextClass->nsPtr;
    }
    MivoClass *classPtr = ClassOfNamespace(infoPtr, nsPtr);
    if (classPtr == nullptr) {
        return Fail(interp, std::string("cannot find class name for namespace \"") + nsPtr->fullName + "\"");
    }
    if (objc < 2) {
        Rux_Obj *listPtr = Rux_NewObj();
        ForHierarchy(classPtr, [&](MivoClass *cPtr) {
            ForTable<MivoComponent>(&cPtr->components,
                                    [&](MivoComponent *coPtr) { AppendName(listPtr, coPtr->variablePtr->fullNamePtr); });
            return true;
        });
        return ReturnList(interp, listPtr);
    }
    MivoComponent *componentPtr = nullptr;
    // With an object the search begins at its own class, so a method of a base also finds
    // components a derived class has added. The error message names this same class.
    MivoClass *startPtr = objectPtr != nullptr ? objectPtr->classPtr : classPtr;
    ForHierarchy(startPtr, [&](MivoClass *cPtr) {
        componentPtr = FindByName<MivoComponent>(&cPtr->components, objv[1]);
        // The walk goes on while nothing is found. The class itself comes first, so its component
        // hides one of the same name in a base.
        return componentPtr == nullptr;
    });
    if (componentPtr == nullptr) {
        return Fail(interp, "\"" + Str(objv[1]) + "\" isn't a component in class \"" + startPtr->nsPtr->fullName + "\"");
    }
    std::vector<int> indices;
    if (ReadSwitches(interp, objc, objv, 2, kComponentTable, UsageRow("component"), indices) != RUX_OK) {
        return RUX_ERROR;
    }
    if (indices.empty()) {
        // The default answer includes the value, so it needs an object; without one, -name and
        // -inherit can still be asked for by themselves.
        indices = {CoName, CoInherit, CoValue};
    }
    Rux_Obj *valuePtr =
        DetailValues(indices, CoValue, [&](int index) { return ComponentValue(interp, componentPtr, objectPtr, index); });
    return SetDetailResult(interp, valuePtr);
}

int Mivo_BiInfoDefaultCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *classPtr = nullptr;
    MivoObject *objectPtr = nullptr;
    if (PlainContext(interp, &classPtr, &objectPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    if (objc != 4) {
        return Fail(interp, "wrong # args, should be info default <method> <argName> <varName>");
    }
    // The words are compared as copied text, so the loops below do not depend on the objects that
    // were passed.
    const std::string method = Str(objv[1]);
    const std::string argName = Str(objv[2]);
    MivoMemberFunc *memberFuncPtr = nullptr;
    ForTable<MivoMemberFunc>(&classPtr->functions, [&](MivoMemberFunc *mPtr) {
        // The first match is kept, because ForTable visits the remaining records in any case. The
        // search is by simple name in this class alone, without its bases.
        if (memberFuncPtr == nullptr && Str(mPtr->namePtr) == method) {
            memberFuncPtr = mPtr;
        }
    });
    if (memberFuncPtr != nullptr) {
        MivoArgList *argPtr = memberFuncPtr->argListPtr;
        // A member without an argument list of its own may have one in its code record.
        if (argPtr == nullptr && memberFuncPtr->codePtr != nullptr) {
            argPtr = memberFuncPtr->codePtr->argListPtr;
        }
        for (; argPtr != nullptr; argPtr = argPtr->nextPtr) {
            // The node made for "declared without arguments" has a null name, so it is passed over
            // before the comparison.
            if (argPtr->namePtr == nullptr || Str(argPtr->namePtr) != argName) {
                continue;
            }
            if (argPtr->defaultValuePtr == nullptr) {
                return Fail(interp, "method \"" + method + "\" has no defult value for argument \"" + argName + "\"");
            }
            Rux_Namespace *upPtr = Mivo_GetUplevelNamespace(interp, 1);
            if (upPtr == nullptr) {
                return Fail(interp, "INTERNAL ERROR cannot get uplevel namespace in Mivo_InfoDefaultCmd");
            }
            std::string varName = Str(objv[3]);
            // A name that does not begin with a colon is placed in the caller's namespace: "val"
            // asked from ::app becomes "::app::val", and from the global namespace "::val". An
            // empty name is no problem for the test, as std::string allows reading position 0
            // then.
            if (varName[0] != ':' && (varName.size() < 2 || varName[1] != ':')) {
                std::string prefix = upPtr->fullName;
                varName = (prefix == "::" ? prefix : prefix + "::") + varName;
            }
            Rux_Obj *defaultPtr = argPtr->defaultValuePtr;
            // Setting the variable can run a trace that changes the member, so the default is held
            // until the set is over.
            Rux_IncrRefCount(defaultPtr);
            const char *set = Rux_SetVar2(interp, varName.c_str(), nullptr, Rux_GetString(defaultPtr),
                                          RUX_LEAVE_ERR_MSG);
            Rux_DecrRefCount(defaultPtr);
            // The flag passed above makes the failed set leave its own message, so none is added
            // here.
            if (set == nullptr) {
                return RUX_ERROR;
            }
            // The answer 1 tells the script that the default was stored. An argument without a
            // default is an error here, not a 0.
            Rux_SetObjResult(interp, NewStr("1"));
            return RUX_OK;
        }
        return Fail(interp, "method \"" + method + "\" has no argument \"" + argName + "\"");
    }
    MivoDelegatedFunction *delegatedPtr = nullptr;
    ForTable<MivoDelegatedFunction>(&classPtr->delegatedFunctions, [&](MivoDelegatedFunction *dPtr) {
        if (delegatedPtr == nullptr && Str(dPtr->namePtr) == method) {
            delegatedPtr = dPtr;
        }
    });
    if (delegatedPtr != nullptr) {
        // A delegated method has no argument list here, so the message says what it is instead of
        // calling it unknown.
        return Fail(interp, std::string("delegated ") +
                                ((delegatedPtr->flags & MIVO_TYPE_METHOD) ? "typemethod" : "method") + " \"" +
                                method + "\"");
    }
    return Fail(interp, "unknown method \"" + method + "\"");
}

int Mivo_BiInfoMethodsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return OwnMethodNames(
        interp, objc == 2 ? objv[1] : nullptr, {"destroy", "info"},
        [](MivoMemberFunc *mPtr) {
            // Built-in members are left out, and so are common ones, the constructor and the
            // destructor. The names destroy and info come from the fixed list, so they are shown
            // even so.
            bool builtin = mPtr->codePtr != nullptr && (mPtr->codePtr->flags & MIVO_BUILTIN);
            return (mPtr->flags & MIVO_METHOD) && !(mPtr->flags & (MIVO_COMMON | MIVO_CONSTRUCTOR | MIVO_DESTRUCTOR)) &&
                   !builtin;
        },
        [](MivoDelegatedFunction *dPtr) { return (dPtr->flags & 0x2000) != 0; });
}

int Mivo_BiInfoTypeMethodsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // The fixed names include create, which info methods does not show. Any member with the type
    // method bit is taken, built in or not.
    return OwnMethodNames(
        interp, objc >= 2 ? objv[1] : nullptr, {"create", "destroy", "info"},
        [](MivoMemberFunc *mPtr) { return (mPtr->flags & MIVO_TYPE_METHOD) != 0; },
        [](MivoDelegatedFunction *dPtr) { return (dPtr->flags & MIVO_TYPE_METHOD) != 0; });
}

int Mivo_BiInfoOptionsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *classPtr = nullptr;
    MivoObject *objectPtr = nullptr;
    if (PlainContext(interp, &classPtr, &objectPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    if (PatternList(interp, objc, "info options ?pattern?") != RUX_OK) {
        return RUX_ERROR;
    }
    // The pattern is copied because components are asked by scripts before it is used for the last
    // time, and a script may change the object it came from.
    const std::string patternText = objc == 2 ? Str(objv[1]) : std::string();
    const char *pattern = objc == 2 ? patternText.c_str() : nullptr;
    // With an object both tables are its own. Without one the class's tables answer, and they hold
    // what this class has, not its bases.
    Rux_HashTable *optionsPtr = objectPtr != nullptr ? &objectPtr->options : &classPtr->options;
    Rux_HashTable *delegatedPtr = objectPtr != nullptr ? &objectPtr->delegatedOptions : &classPtr->delegatedOptions;
    Rux_Obj *listPtr = Rux_NewObj();
    // Scripts run before the list becomes the result, so it has to be held; each error path below
    // drops it.
    Rux_IncrRefCount(listPtr);
    ForTable<MivoOption>(optionsPtr, [&](MivoOption *oPtr) {
        if (Matches(Rux_GetString(oPtr->namePtr), pattern)) {
            AppendName(listPtr, oPtr->namePtr);
        }
    });
    // A "*" delegation asks its component for the options it has.  That
    // runs a script, which may change these tables or end the object, so
    // everything the asking needs is copied out first.
    struct Ask {
        std::string component;
        std::vector<std::string> exceptions;
    };
    std::vector<Ask> asks;
    bool uninitialized = false;
    ForTable<MivoDelegatedOption>(delegatedPtr, [&](MivoDelegatedOption *dPtr) {
        // The table walk cannot be left early, so the remaining records are skipped by this test
        // and the failure is reported after the walk.
        if (uninitialized) {
            return;
        }
        if (Str(dPtr->namePtr) != "*") {
            if (Matches(Rux_GetString(dPtr->namePtr), pattern)) {
                AppendName(listPtr, dPtr->namePtr);
            }
            return;
        }
        if (dPtr->componentPtr == nullptr) {
            uninitialized = true;
            return;
        }
        if (objectPtr == nullptr) {
            // Without an object there is no component to ask.
            return;
        }
        const char *value = MivoGetInstanceVar(interp, Rux_GetString(dPtr->componentPtr->namePtr), nullptr,
                                               objectPtr, dPtr->componentPtr->variablePtr->classPtr);
        Rux_ResetResult(interp);
        // A component that is not set yet has no options to give and is passed over without an
        // error.
        if (value == nullptr || value[0] == '\0') {
            return;
        }
        // The value's text is copied into the string here, before anything else can change the
        // variable.
        Ask ask{value, {}};
        Rux_HashSearch search;
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&dPtr->exceptions, &search); hPtr != nullptr;
             hPtr = Rux_NextHashEntry(&search)) {
            ask.exceptions.push_back(Rux_GetString(reinterpret_cast<Rux_Obj *>(Rux_GetHashKey(&dPtr->exceptions, hPtr))));
        }
        asks.push_back(std::move(ask));
    });
    if (uninitialized) {
        Rux_DecrRefCount(listPtr);
        return Fail(interp, "component \"*\" is not initialized");
    }
    for (const Ask &ask : asks) {
        // The component's value is the name of a command, and its configure without arguments
        // lists the options. Both words are new, and MivoEvalWordArray holds and then frees them.
        Rux_Obj *words[2] = {Rux_NewStringObj(ask.component.data(), static_cast<int>(ask.component.size())),
                             NewStr("configure")};
        if (MivoEvalWordArray(interp, 2, words) != RUX_OK) {
            Rux_DecrRefCount(listPtr);
            return RUX_ERROR;
        }
        Rux_Obj *answerPtr = Rux_GetObjResult(interp);
        // The element array lives inside the answer, and the answer is just the interpreter's
        // result, which later calls may replace. So it is held while it is read.
        Rux_IncrRefCount(answerPtr);
        int count = 0;
        Rux_Obj **elements = nullptr;
        if (Rux_ListObjGetElements(interp, answerPtr, &count, &elements) != RUX_OK) {
            Rux_DecrRefCount(answerPtr);
            Rux_DecrRefCount(listPtr);
            return RUX_ERROR;
        }
        for (int i = 0; i < count; i++) {
            Rux_Obj *namePtr = nullptr;
            // Each element of the answer is itself a list with the option's name first, so "-bg
            // background Background white white" gives "-bg".
            if (Rux_ListObjIndex(interp, elements[i], 0, &namePtr) != RUX_OK) {
                Rux_DecrRefCount(answerPtr);
                Rux_DecrRefCount(listPtr);
                return RUX_ERROR;
            }
            // An empty element has no first word and is skipped.
            if (namePtr == nullptr) {
                continue;
            }
            const std::string name = Str(namePtr);
            bool excepted = false;
            for (const std::string &exception : ask.exceptions) {
                excepted = excepted || exception == name;
            }
            // Options the delegation excepts are dropped, and the pattern applies to the rest:
            // with -bg excepted, an answer with -bg and -fg adds just -fg.
            if (!excepted && Matches(name.c_str(), pattern)) {
                AppendName(listPtr, namePtr);
            }
        }
        Rux_DecrRefCount(answerPtr);
    }
    Rux_SetObjResult(interp, listPtr);
    Rux_DecrRefCount(listPtr);
    return RUX_OK;
}

int Mivo_BiInfoTypesCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (PatternList(interp, objc, "info types ?pattern?") != RUX_OK) {
        return RUX_ERROR;
    }
    const char *pattern = objc == 2 ? Rux_GetString(objv[1]) : nullptr;
    Rux_Obj *listPtr = Rux_NewObj();
    // All classes of the interpreter are looked through, so no class context is needed. The
    // pattern is matched against the simple name, which is also what is listed.
    ForTable<MivoClass>(&InfoOf(clientData)->nameClasses, [&](MivoClass *cPtr) {
        if ((cPtr->flags & MIVO_TYPE) && Matches(Rux_GetString(cPtr->namePtr), pattern)) {
            AppendName(listPtr, cPtr->namePtr);
        }
    });
    return ReturnList(interp, listPtr);
}

int Mivo_BiInfoComponentsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *classPtr = nullptr;
    MivoObject *objectPtr = nullptr;
    if (PlainContext(interp, &classPtr, &objectPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    if (classPtr == nullptr) {
        return Fail(interp, "INTERNAL ERROR in Mivo_BiInfoComponentsCmd iclsPtr == NULL");
    }
    if (PatternList(interp, objc, "info components ?pattern?") != RUX_OK) {
        return RUX_ERROR;
    }
    const char *pattern = objc == 2 ? Rux_GetString(objv[1]) : nullptr;
    Rux_Obj *listPtr = Rux_NewObj();
    // Unlike info options for a class, this includes the bases. Simple names are matched and
    // listed, where info component without arguments gives the full names of the variables.
    ForHierarchy(classPtr, [&](MivoClass *cPtr) {
        ForTable<MivoComponent>(&cPtr->components, [&](MivoComponent *coPtr) {
            if (Matches(Rux_GetString(coPtr->namePtr), pattern)) {
                AppendName(listPtr, coPtr->namePtr);
            }
        });
        return true;
    });
    return ReturnList(interp, listPtr);
}

int Mivo_BiInfoTypeVarsCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *classPtr = nullptr;
    const char *pattern = nullptr;
    if (PatternThenContext(interp, objc, objv, "info typevars ?pattern?", &classPtr, &pattern) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_Obj *listPtr = Rux_NewObj();
    ForTable<MivoVariable>(&classPtr->variables, [&](MivoVariable *vPtr) {
        // The pattern is matched against the simple name, but the full name is listed. Only this
        // class's own type variables are seen.
        if ((vPtr->flags & MIVO_TYPE_VAR) && Matches(Rux_GetString(vPtr->namePtr), pattern)) {
            AppendName(listPtr, vPtr->fullNamePtr);
        }
    });
    return ReturnList(interp, listPtr);
}

int Mivo_BiInfoInstancesCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *classPtr = nullptr;
    const char *pattern = nullptr;
    if (PatternThenContext(interp, objc, objv, "info instances ?pattern?", &classPtr, &pattern) != RUX_OK) {
        return RUX_ERROR;
    }
    Rux_Obj *listPtr = Rux_NewObj();
    ForTable<MivoObject>(&InfoOf(clientData)->objects, [&](MivoObject *oPtr) {
        // Just the objects made from this very class count; those of derived classes are left out.
        // An object without an access command has no name to give.
        if (oPtr->classPtr != classPtr || oPtr->accessCmd == nullptr) {
            return;
        }
        Rux_Obj *namePtr = Rux_NewObj();
        // The name may fail the pattern and then go into no list. With a reference taken here, the
        // drop at the end frees it in that case and leaves it to the list otherwise.
        Rux_IncrRefCount(namePtr);
        // Instances of a widgetadaptor are given by the plain command name, all others by the full
        // one. The pattern is tested against the same form that is listed, so for the others it
        // has to allow for the leading "::".
        if (classPtr->flags & MIVO_WIDGETADAPTOR) {
            Rux_SetStringObj(namePtr, Rux_GetCommandName(interp, oPtr->accessCmd), -1);
        } else {
            Rux_GetCommandFullName(interp, oPtr->accessCmd, namePtr);
        }
        if (Matches(Rux_GetString(namePtr), pattern)) {
            AppendName(listPtr, namePtr);
        }
        Rux_DecrRefCount(namePtr);
    });
    return ReturnList(interp, listPtr);
}

int Mivo_BiInfoVariablesCmd(Rux_ClientData, Rux_Interp *interp, int, Rux_Obj *const[]) {
    return Fail(interp, "Mivo_BiInfoVariablesCmd not yet implemented\n");
}

int Mivo_BiInfoExtendedClassCmd(Rux_ClientData, Rux_Interp *, int, Rux_Obj *const[]) { return RUX_OK; }

} // extern "C"
