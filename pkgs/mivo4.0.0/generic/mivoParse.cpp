// mivoParse.cpp - the class-definition parser: ::mivo::class and its kin,
// the body commands a class body runs in ::mivo::parser, and the set-up of
// the extension's other top-level commands.
//
// A body is an ordinary script; each body command finds the class it
// defines on top of the class-definition stack, so a class defined from
// inside another's body gets its own commands' attention.  A body that
// fails at a known line takes its class with it; one that fails without a
// line leaves the class as far as it got.
#include "mivoInt.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The namespace in which class bodies run. Mivo_ParseInit creates it and fills it with the body
// commands, and MivoClassBaseCmd looks it up again and evaluates bodies with a call frame in it,
// so both sides must go on using this one name.
constexpr const char *kParserNs = "::mivo::parser";
// Prefix of the storage namespaces for commons that are not public. A class's full name is
// appended straight to it with no separator, so the code relies on full names starting with "::".
constexpr const char *kVariablesNs = "::mivo::internal::variables";

// Client data of the private, protected and public commands: one procedure serves the three, and
// the level stored here tells them apart. Each command owns its own record, made with Rux_Alloc in
// Mivo_ParseInit and given back by FreeParserCommandData.
struct ProtectionData {
    int level;
    MivoObjectInfo *infoPtr;
};

// Peeks without popping. MivoClassBaseCmd pushes a class just before it evaluates the body and
// pops it straight after, so null means that no body is running. Callers have to test for that
// before they touch the class.
MivoClass *CurrentClass(MivoObjectInfo *infoPtr) {
    return static_cast<MivoClass *>(Mivo_PeekStack(&infoPtr->clsStack));
}

int NotWithinClass(Rux_Interp *interp, const char *command) {
    Rux_AppendResult(interp, "Error: ::mivo::parser::", command, " called from", " not within a class",
                     nullptr);
    return RUX_ERROR;
}

// Declared names must be simple ones. A "::" anywhere in the word counts, so "a::b" and "::a" are
// both caught.
bool HasScopeSeparator(Rux_Obj *objPtr) { return std::strstr(Rux_GetString(objPtr), "::") != nullptr; }

// Turns a missing trailing word into null instead of an empty string, so that the creating
// functions can tell "method run" from "method run {} {}". In the first form objc is 2 and indexes
// 2 and 3 both give null. The text stays the property of the word it came from.
const char *TextOrNull(int objc, Rux_Obj *const objv[], int index) {
    return index < objc ? Rux_GetString(objv[index]) : nullptr;
}

std::string ClassFullName(MivoClass *classPtr) { return Rux_GetString(classPtr->fullNamePtr); }

void FreeParserCommandData(Rux_ClientData clientData) { Rux_Free(static_cast<char *>(clientData)); }

// Runs the words as one command without parsing them as a script, so a space or bracket inside a
// word stays data. Each word is held first: fresh words have a count of zero and need an owner
// during the call, and a borrowed one, such as a class's full name, must outlive a command that
// might drop it. The release afterwards frees the fresh words and leaves the borrowed ones as they
// were.
int EvalWords(Rux_Interp *interp, const std::vector<Rux_Obj *> &words) {
    for (Rux_Obj *word : words) {
        Rux_IncrRefCount(word);
    }
    int result = Rux_EvalObjv(interp, static_cast<int>(words.size()), words.data(), 0);
    for (Rux_Obj *word : words) {
        Rux_DecrRefCount(word);
    }
    return result;
}

// The wrong-arguments messages of body commands name the command as the
// body called it.
int WrongArgs(Rux_Interp *interp, Rux_Obj *const objv[], const char *usage) {
    // The count of 1 puts just the command word in front of the usage text, however many words the
    // body wrote.
    Rux_WrongNumArgs(interp, 1, objv, usage);
    return RUX_ERROR;
}

// The class a body command declares into, after its word count is checked;
// null with the message in the result.
MivoClass *BodyCommandClass(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[],
                            int minWords, int maxWords, const char *usage, const char *command) {
    // Both limits include the command word, as objc does: "destructor body" passes 2 and 2, while
    // "constructor args ?init? body" passes 3 and 4.
    if (objc < minWords || objc > maxWords) {
        WrongArgs(interp, objv, usage);
        return nullptr;
    }
    MivoClass *classPtr = CurrentClass(static_cast<MivoObjectInfo *>(clientData));
    if (classPtr == nullptr) {
        NotWithinClass(interp, command);
    }
    return classPtr;
}

} // namespace

// The "-errorline" return option of the error just raised, when it has one.
bool MivoErrorLineOption(Rux_Interp *interp, int result, std::string *linePtr) {
    Rux_Obj *optionsPtr = Rux_GetReturnOptions(interp, result);
    Rux_IncrRefCount(optionsPtr);
    Rux_Obj *keyPtr = Rux_NewStringObj("-errorline", -1);
    Rux_IncrRefCount(keyPtr);
    Rux_Obj *valuePtr = nullptr;
    // With a null interpreter the lookup leaves no message in the result, which still carries the
    // error being reported. If nothing is found valuePtr stays null, and the caller is told that
    // there is no line.
    Rux_DictObjGet(nullptr, optionsPtr, keyPtr, &valuePtr);
    if (valuePtr != nullptr) {
        *linePtr = Rux_GetString(valuePtr);
    }
    Rux_DecrRefCount(keyPtr);
    // The value belongs to the dictionary, so its text had to be copied to the caller's string
    // before this release. After it, valuePtr may be compared with null but not read.
    Rux_DecrRefCount(optionsPtr);
    return valuePtr != nullptr;
}

namespace {

// Guards the constructor and destructor commands, which pass their own command word as the name.
// The tables take object pointers as keys; the cast merely fits the hash interface and does not
// turn the key into text.
int CheckAlreadyDefined(Rux_Interp *interp, MivoClass *classPtr, Rux_Obj *namePtr) {
    if (Rux_FindHashEntry(&classPtr->functions, reinterpret_cast<const char *>(namePtr)) != nullptr) {
        Rux_AppendResult(interp, "\"", Rux_GetString(namePtr), "\" already defined in class \"",
                         Rux_GetString(classPtr->fullNamePtr), "\"", nullptr);
        return RUX_ERROR;
    }
    return RUX_OK;
}

// Takes back a half-done inherit: it gives up the hold on each base gathered so far and rebuilds
// heritage so that it contains the class alone. The derived lists of the bases need no repair,
// because the inherit command fills them after its last check.
void EmptyBases(MivoClass *classPtr) {
    Mivo_ListElem *elemPtr = classPtr->bases.head;
    while (elemPtr != nullptr) {
        Mivo_ReleaseData(elemPtr->value);
        // The deletion returns the element to go on with. The value has to be released before it,
        // and the old element must not be read after it.
        elemPtr = Mivo_DeleteListElem(elemPtr);
    }
    Rux_DeleteHashTable(&classPtr->heritage);
    Rux_InitHashTable(&classPtr->heritage, RUX_ONE_WORD_KEYS);
    int isNew = 0;
    Rux_CreateHashEntry(&classPtr->heritage, reinterpret_cast<const char *>(classPtr), &isNew);
}

// One line for every way the class reaches the repeated base, in the order
// a depth-first walk over the declared bases meets them.
std::string InheritancePaths(MivoClass *classPtr, MivoClass *repeatedPtr) {
    std::string lines;
    struct Step {
        MivoClass *classPtr;
        Mivo_ListElem *next;
    };
    // The vector is the path being walked, one step per class with the next base to try. Say D
    // inherits B and C, and both inherit A: the walk pushes B, meets A and writes "D->B->A", pops
    // B when its bases run out, pushes C and writes "D->C->A".
    std::vector<Step> path{{classPtr, classPtr->bases.head}};
    while (!path.empty()) {
        Step &top = path.back();
        if (top.next == nullptr) {
            path.pop_back();
            continue;
        }
        auto *basePtr = static_cast<MivoClass *>(top.next->value);
        // Advanced before the push further down, since growing the vector may move its steps and
        // leave the reference dangling. It also makes the walk go on with the next base when it
        // comes back to this step.
        top.next = top.next->next;
        if (basePtr == repeatedPtr) {
            lines += "\n  ";
            for (const Step &step : path) {
                lines += Rux_GetString(step.classPtr->namePtr);
                lines += "->";
            }
            lines += Rux_GetString(repeatedPtr->namePtr);
            continue;
        }
        path.push_back({basePtr, basePtr->bases.head});
    }
    return lines;
}

// The way out for failures between the pushing of the call frame and the linking of the derived
// lists. Used earlier it would pop a frame that was not pushed; used later it would leave bases
// pointing at a class that no longer lists them.
int InheritFailure(Rux_Interp *interp, MivoClass *classPtr) {
    Mivo_PopCallFrame(interp);
    EmptyBases(classPtr);
    return RUX_ERROR;
}

} // namespace

extern "C" {

// Works in stages so that a refusal can be undone: it resolves and collects the named bases, then
// walks the whole hierarchy for a class reached twice, and after that links the class into its
// bases' derived lists. Last, it hands the bases to ::oo::define as the superclass list.
int Mivo_ClassInheritCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(clientData);
    if (objc < 2) {
        return WrongArgs(interp, objv, "class ?class...?");
    }
    MivoClass *classPtr = CurrentClass(infoPtr);
    if (classPtr == nullptr) {
        return NotWithinClass(interp, "inherit");
    }
    // A class gets one successful inherit, with its bases named together. A failed one empties the
    // list again, so it does not block another attempt in the same body.
    if (classPtr->bases.head != nullptr) {
        std::string names;
        for (Mivo_ListElem *elemPtr = classPtr->bases.head; elemPtr != nullptr; elemPtr = elemPtr->next) {
            names += Rux_GetString(static_cast<MivoClass *>(elemPtr->value)->namePtr);
            names += " ";
        }
        Rux_AppendResult(interp, "inheritance \"", names.c_str(), "\" already defined for class \"",
                         Rux_GetString(classPtr->fullNamePtr), "\"", nullptr);
        return RUX_ERROR;
    }
    Rux_CallFrame frame;
    // Base names are looked up from the namespace that contains the class, not from the parser
    // namespace in which the body runs. A class ::shop::Book can therefore name its sibling Item
    // without qualifying it.
    Mivo_PushCallFrame(interp, &frame, classPtr->nsPtr->parent, 0);
    for (int i = 1; i < objc; i++) {
        const char *token = Rux_GetString(objv[i]);
        MivoClass *basePtr = Mivo_FindClass(interp, token, 1);
        if (basePtr == nullptr) {
            // The lookup's own message is copied before the reset wipes it. It comes back in
            // parentheses as the reason, giving: cannot inherit from "Item" (reason).
            std::string saved = Rux_GetString(Rux_GetObjResult(interp));
            Rux_ResetResult(interp);
            Rux_AppendResult(interp, "cannot inherit from \"", token, "\"", nullptr);
            if (!saved.empty()) {
                Rux_AppendResult(interp, " (", saved.c_str(), ")", nullptr);
            }
            return InheritFailure(interp, classPtr);
        }
        if (basePtr == classPtr) {
            Rux_AppendResult(interp, "class \"", Rux_GetString(classPtr->namePtr), "\" cannot inherit from itself",
                             nullptr);
            return InheritFailure(interp, classPtr);
        }
        // Catches a base named twice in this one command. Repeats further up the hierarchy are
        // left to the walk below, which can show the paths that lead to them.
        for (Mivo_ListElem *elemPtr = classPtr->bases.head; elemPtr != nullptr; elemPtr = elemPtr->next) {
            if (elemPtr->value == basePtr) {
                Rux_AppendResult(interp, "class \"", Rux_GetString(classPtr->fullNamePtr),
                                 "\" cannot inherit base class \"", Rux_GetString(basePtr->fullNamePtr),
                                 "\" more than once", nullptr);
                return InheritFailure(interp, classPtr);
            }
        }
        Mivo_AppendList(&classPtr->bases, basePtr);
        // The list entry holds the base, so that the base record cannot vanish while this class
        // refers to it. EmptyBases makes the matching release.
        Mivo_PreserveData(basePtr);
    }
    Mivo_HierIter iter;
    Mivo_InitHierIter(&iter, classPtr);
    // The first step yields the class itself and is thrown away. Its entry is already in heritage,
    // so the loop would otherwise report the class as a repeat of itself.
    Mivo_AdvanceHierIter(&iter);
    MivoClass *repeatedPtr = nullptr;
    for (MivoClass *currentPtr = Mivo_AdvanceHierIter(&iter); currentPtr != nullptr;
         currentPtr = Mivo_AdvanceHierIter(&iter)) {
        int isNew = 0;
        // The table does two jobs here: it records the ancestors for later use and shows the
        // repeats. With D over B and C, both over A, the first A creates an entry and the second
        // finds it, so isNew is 0 and A is reported.
        Rux_CreateHashEntry(&classPtr->heritage, reinterpret_cast<const char *>(currentPtr), &isNew);
        if (!isNew) {
            repeatedPtr = currentPtr;
            break;
        }
    }
    Mivo_DeleteHierIter(&iter);
    if (repeatedPtr != nullptr) {
        std::string message = "class \"" + ClassFullName(classPtr) + "\" inherits base class \"" +
                              ClassFullName(repeatedPtr) + "\" more than once:" +
                              InheritancePaths(classPtr, repeatedPtr);
        Rux_AppendResult(interp, message.c_str(), nullptr);
        return InheritFailure(interp, classPtr);
    }
    for (Mivo_ListElem *elemPtr = classPtr->bases.head; elemPtr != nullptr; elemPtr = elemPtr->next) {
        // The links from base to derived class are made after the last refusal above. Each entry
        // holds this class in turn, separately from the holds that the class has on its bases.
        Mivo_AppendList(&static_cast<MivoClass *>(elemPtr->value)->derived, classPtr);
        Mivo_PreserveData(classPtr);
    }
    Mivo_PopCallFrame(interp);
    // The superclass list is passed as words: a class's name is never code.
    std::vector<Rux_Obj *> words{Rux_NewStringObj("::oo::define", -1), classPtr->fullNamePtr,
                                 Rux_NewStringObj("superclass", -1)};
    for (Mivo_ListElem *elemPtr = classPtr->bases.head; elemPtr != nullptr; elemPtr = elemPtr->next) {
        words.push_back(static_cast<MivoClass *>(elemPtr->value)->fullNamePtr);
    }
    return EvalWords(interp, words);
}

// Runs its argument with another protection level in force and then puts the old one back. "public
// {method a; variable b}" has two words, and the second is evaluated as a script; "public method a
// {} {}" has five, and the last four are run as one command.
int Mivo_ClassProtectionCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *dataPtr = static_cast<ProtectionData *>(clientData);
    if (objc < 2) {
        return WrongArgs(interp, objv, "command ?arg arg...?");
    }
    int oldLevel = Mivo_Protection(interp, dataPtr->level);
    int result;
    if (objc == 2) {
        result = Rux_EvalObjEx(interp, objv[1], 0);
    } else {
        result = Mivo_EvalArgs(interp, objc - 1, objv + 1);
        if (result == RUX_ERROR) {
            Rux_ResetResult(interp);
            Rux_WrongNumArgs(interp, 1, objv, "command ?arg arg...? or wrong command name");
        }
    }
    // No loop surrounds a body command, so break and continue become errors here. Passed on as
    // they are, they could act on a loop around the class command itself.
    if (result == RUX_BREAK) {
        Rux_ResetResult(interp);
        Rux_AppendResult(interp, "invoked \"break\" outside of a loop", nullptr);
        result = RUX_ERROR;
    } else if (result == RUX_CONTINUE) {
        Rux_ResetResult(interp);
        Rux_AppendResult(interp, "invoked \"continue\" outside of a loop", nullptr);
        result = RUX_ERROR;
    } else if (result != RUX_OK) {
        std::string errorLine;
        char line[400];
        // Prefers the line inside the body when the error carries one, and otherwise just names
        // the command. The precisions keep long words short, and snprintf cuts whatever still
        // exceeds the buffer.
        if (MivoErrorLineOption(interp, result, &errorLine)) {
            snprintf(line, sizeof line, "\n    (%.100s body line %s)", Rux_GetString(objv[0]), errorLine.c_str());
        } else {
            snprintf(line, sizeof line, "\n    error while parsing class \"%.200s\"", Rux_GetString(objv[0]));
        }
        Rux_AddErrorInfo(interp, line);
    }
    // The branches above fall through to this point instead of returning, because a level left
    // behind would apply to the rest of the body. Restoring the saved value also makes nesting
    // work: after a private block inside a public one, the level is public again.
    Mivo_Protection(interp, oldLevel);
    return result;
}

int Mivo_ClassConstructorCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *classPtr = BodyCommandClass(clientData, interp, objc, objv, 3, 4, "args ?init? body", "constructor");
    if (classPtr == nullptr) {
        return RUX_ERROR;
    }
    Rux_Obj *namePtr = objv[0];
    // Tested before the init code is touched, so that a refused second constructor leaves the init
    // code of the first one in place.
    if (CheckAlreadyDefined(interp, classPtr, namePtr) != RUX_OK) {
        return RUX_ERROR;
    }
    const char *arglist = Rux_GetString(objv[1]);
    Rux_Obj *bodyPtr = objv[objc - 1];
    if (objc == 4) {
        if (classPtr->initCode != nullptr) {
            Rux_DecrRefCount(classPtr->initCode);
        }
        classPtr->initCode = objv[2];
        Rux_IncrRefCount(classPtr->initCode);
    }
    // The init code becomes a method of its own with the constructor's argument list, so it can
    // use the same parameters. It is made first, and if that fails no constructor is created. The
    // class keeps its own reference to the code, which outlives the words of this command.
    if (classPtr->initCode != nullptr) {
        Rux_Obj *initNamePtr = Rux_NewStringObj("___constructor_init", -1);
        Rux_IncrRefCount(initNamePtr);
        int result = Mivo_CreateMethod(interp, classPtr, initNamePtr, arglist, Rux_GetString(classPtr->initCode));
        Rux_DecrRefCount(initNamePtr);
        if (result != RUX_OK) {
            return RUX_ERROR;
        }
    }
    return Mivo_CreateMethod(interp, classPtr, namePtr, arglist, Rux_GetString(bodyPtr));
}

int Mivo_ClassDestructorCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *classPtr = BodyCommandClass(clientData, interp, objc, objv, 2, 2, "body", "destructor");
    if (classPtr == nullptr) {
        return RUX_ERROR;
    }
    if (CheckAlreadyDefined(interp, classPtr, objv[0]) != RUX_OK) {
        return RUX_ERROR;
    }
    // A destructor takes no arguments, and null is passed for the list instead of an empty string.
    // As with the constructor, the member is named by the command word itself.
    return Mivo_CreateMethod(interp, classPtr, objv[0], nullptr, Rux_GetString(objv[1]));
}

int Mivo_ClassMethodCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *classPtr = BodyCommandClass(clientData, interp, objc, objv, 2, 4, "name ?args? ?body?", "method");
    if (classPtr == nullptr) {
        return RUX_ERROR;
    }
    // A name is either delegated or defined, not both. This covers a definition that follows the
    // delegation; Mivo_HandleDelegateMethodCmd covers the other order by looking in the functions
    // table.
    if (Rux_FindHashEntry(&classPtr->delegatedFunctions, reinterpret_cast<const char *>(objv[1])) != nullptr) {
        Rux_AppendResult(interp, "method \"", Rux_GetString(objv[1]), "\" has been delegated", nullptr);
        return RUX_ERROR;
    }
    return Mivo_CreateMethod(interp, classPtr, objv[1], TextOrNull(objc, objv, 2), TextOrNull(objc, objv, 3));
}

// proc and typemethod differ only in the type-method flag, which the
// argument check of the member's code reads while the member is made.
int ProcOrTypeMethod(MivoObjectInfo *infoPtr, Rux_Interp *interp, int objc, Rux_Obj *const objv[],
                     const char *command, bool typeMethod) {
    MivoClass *classPtr = BodyCommandClass(infoPtr, interp, objc, objv, 2, 4, "name ?args? ?body?", command);
    if (classPtr == nullptr) {
        return RUX_ERROR;
    }
    const char *name = Rux_GetString(objv[1]);
    // The delegation test applies to types and widget adaptors; for other kinds the name goes
    // straight to Mivo_CreateProc.
    if ((classPtr->flags & (MIVO_TYPE | MIVO_WIDGETADAPTOR)) &&
        Rux_FindHashEntry(&classPtr->delegatedFunctions, reinterpret_cast<const char *>(objv[1])) != nullptr) {
        Rux_AppendResult(interp, "Error in \"typemethod ", name, "...\", \"", name, "\" has been delegated",
                         nullptr);
        return RUX_ERROR;
    }
    if (typeMethod) {
        // Raised for the length of one creation and cleared below whether that works or not. Left
        // standing, it would mark the next member of the body as a type method as well.
        infoPtr->functionFlags = MIVO_TYPE_METHOD;
    }
    int result = Mivo_CreateProc(interp, classPtr, objv[1], TextOrNull(objc, objv, 2), TextOrNull(objc, objv, 3));
    infoPtr->functionFlags = 0;
    if (result == RUX_OK && typeMethod) {
        // The member was entered under this name a moment ago, so the entry is not tested for
        // null. The flag is set on the member too, because the one in the shared record is gone by
        // now.
        Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->functions, reinterpret_cast<const char *>(objv[1]));
        static_cast<MivoMemberFunc *>(Rux_GetHashValue(hPtr))->flags |= MIVO_TYPE_METHOD;
    }
    return result;
}

int Mivo_ClassProcCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return ProcOrTypeMethod(static_cast<MivoObjectInfo *>(clientData), interp, objc, objv, "proc", false);
}

int Mivo_ClassTypeMethodCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return ProcOrTypeMethod(static_cast<MivoObjectInfo *>(clientData), interp, objc, objv, "typemethod", true);
}

bool IsArrayForm(int objc, Rux_Obj *const objv[]) {
    // The word count is tested first, since index 2 exists only from three words on.
    return objc > 2 && std::strcmp(Rux_GetString(objv[2]), "-array") == 0;
}

int Mivo_ClassVariableCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(clientData);
    MivoClass *classPtr = CurrentClass(infoPtr);
    if (classPtr == nullptr) {
        return NotWithinClass(interp, "variable");
    }
    int level = Mivo_Protection(interp, 0);
    bool arrayForm = false;
    // "-array" is special in type and widget kinds alone. In a plain class "variable x -array" has
    // three words and gives x the text "-array" as its initial value.
    if ((classPtr->flags & (MIVO_TYPE | MIVO_WIDGET | MIVO_WIDGETADAPTOR)) && IsArrayForm(objc, objv)) {
        if (objc != 4) {
            return WrongArgs(interp, objv, "varname ?init|-array init?");
        }
        // In this form word 2 is the switch and word 3 the list of pairs. Neither may reach
        // Mivo_CreateVariable, which would take them for an initial value and config code, so
        // nulls are passed in their place.
        arrayForm = true;
    } else if (level == MIVO_PUBLIC) {
        // The extra config word goes with public variables: "variable size 10 {redraw}" is
        // accepted under public and refused with the shorter usage text under any other level.
        if (objc < 2 || objc > 4) {
            return WrongArgs(interp, objv, "name ?init? ?config?");
        }
    } else if (objc < 2 || objc > 3) {
        return WrongArgs(interp, objv, "name ?init?");
    }
    if (HasScopeSeparator(objv[1])) {
        Rux_AppendResult(interp, "bad variable name \"", Rux_GetString(objv[1]), "\"", nullptr);
        return RUX_ERROR;
    }
    MivoVariable *variablePtr = nullptr;
    if (Mivo_CreateVariable(interp, classPtr, objv[1], arrayForm ? nullptr : TextOrNull(objc, objv, 2),
                            arrayForm ? nullptr : TextOrNull(objc, objv, 3), &variablePtr) != RUX_OK) {
        return RUX_ERROR;
    }
    if (classPtr->flags & (MIVO_TYPE | MIVO_WIDGET | MIVO_WIDGETADAPTOR)) {
        variablePtr->flags |= MIVO_TYPE_VARIABLE;
    }
    if (arrayForm) {
        // Held because the list is read again later, when the words of this command may be gone.
        variablePtr->arrayInitPtr = objv[3];
        Rux_IncrRefCount(objv[3]);
    }
    classPtr->numVariables++;
    // Recorded last, once the flags and the array list are in place, so that the recorded
    // description is made from the finished variable.
    MivoAddClassVariableDictInfo(interp, classPtr, variablePtr);
    return RUX_OK;
}

// Shared by common and typevariable. A protection of 0 keeps the one that Mivo_CreateVariable gave
// the variable, and another value replaces it. The new variable is handed back on success alone,
// so a caller must check the result before using it.
int MivoClassCommonCmd(MivoObjectInfo *infoPtr, Rux_Interp *interp, int objc, Rux_Obj *const objv[],
                       int protection, MivoVariable **variablePtrPtr) {
    MivoClass *classPtr = CurrentClass(infoPtr);
    if (classPtr == nullptr) {
        return NotWithinClass(interp, "common");
    }
    bool arrayForm = false;
    if ((classPtr->flags & (MIVO_TYPE | MIVO_WIDGETADAPTOR)) && IsArrayForm(objc, objv)) {
        if (objc != 4) {
            return WrongArgs(interp, objv, "varname ?init|-array init?");
        }
        arrayForm = true;
    } else if (objc < 2 || objc > 3) {
        return WrongArgs(interp, objv, "varname ?init?");
    }
    if (HasScopeSeparator(objv[1])) {
        Rux_AppendResult(interp, "bad variable name \"", Rux_GetString(objv[1]), "\"", nullptr);
        return RUX_ERROR;
    }
    const char *init = arrayForm ? nullptr : TextOrNull(objc, objv, 2);
    MivoVariable *variablePtr = nullptr;
    if (Mivo_CreateVariable(interp, classPtr, objv[1], init, nullptr, &variablePtr) != RUX_OK) {
        return RUX_ERROR;
    }
    // This and the array list must be set before MivoInitClassCommon runs: it picks the storage
    // namespace from the protection and fills the array from the list. Changed later, the
    // protection would no longer match the place where the variable lives.
    if (protection != 0) {
        variablePtr->protection = protection;
    }
    if (arrayForm) {
        variablePtr->arrayInitPtr = objv[3];
        Rux_IncrRefCount(objv[3]);
    }
    if (MivoInitClassCommon(interp, classPtr, variablePtr, init) != RUX_OK) {
        return RUX_ERROR;
    }
    MivoAddClassVariableDictInfo(interp, classPtr, variablePtr);
    *variablePtrPtr = variablePtr;
    return RUX_OK;
}

int Mivo_ClassCommonCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoVariable *variablePtr = nullptr;
    return MivoClassCommonCmd(static_cast<MivoObjectInfo *>(clientData), interp, objc, objv, 0, &variablePtr);
}

int Mivo_ClassTypeVariableCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoVariable *variablePtr = nullptr;
    // Type variables are made public whatever protection command surrounds them, which puts their
    // storage in the class's own namespace. The variable is recorded a second time below because
    // the shared helper recorded it before MIVO_TYPE_VAR was set.
    if (MivoClassCommonCmd(static_cast<MivoObjectInfo *>(clientData), interp, objc, objv, MIVO_PUBLIC,
                           &variablePtr) != RUX_OK) {
        return RUX_ERROR;
    }
    variablePtr->flags |= MIVO_TYPE_VAR;
    MivoAddClassVariableDictInfo(interp, variablePtr->classPtr, variablePtr);
    return RUX_OK;
}

} // extern "C"

// ------------------------------------------------------------------
// Options, components and delegation in the bodies of the extended kinds.

namespace {

// The kinds whose components are shared by the whole class. MivoHandleClassComponent asks for a
// common variable for these and for an ordinary one otherwise.
constexpr int kTypeKinds = MIVO_TYPE | MIVO_WIDGET | MIVO_WIDGETADAPTOR;
constexpr const char *kExtendedKindsFull = "::mivo::widget/::mivo::widgetadaptor/::mivo::type/::mivo::extendedclass.";

bool IsPlainClass(MivoClass *classPtr) { return (classPtr->flags & MIVO_CLASS) != 0; }

// Takes another reference to the same object; nothing is duplicated. Null passes through, so
// optional words can be stored without a test at each place. Whoever stores the result owes one
// release for each pointer that is not null.
Rux_Obj *HeldCopy(Rux_Obj *objPtr) {
    if (objPtr != nullptr) {
        Rux_IncrRefCount(objPtr);
    }
    return objPtr;
}

// Makes a new object with a count of one, independent of the word the text came from. The length
// is passed explicitly, so the text is not measured again.
Rux_Obj *HeldText(const std::string &text) {
    Rux_Obj *objPtr = Rux_NewStringObj(text.c_str(), static_cast<int>(text.size()));
    Rux_IncrRefCount(objPtr);
    return objPtr;
}

// Clears the result first, so the message stands alone. NotWithinClass and CheckAlreadyDefined
// append to what is there instead.
int Fail(Rux_Interp *interp, const std::string &message) {
    Rux_ResetResult(interp);
    Rux_AppendResult(interp, message.c_str(), nullptr);
    return RUX_ERROR;
}

// The name checks shared by declared and delegated options.
int CheckOptionName(Rux_Interp *interp, const char *name, const char *kind) {
    // The kind carries its own trailing space: it is either empty or "delegated ", which gives
    // "bad option name" or "bad delegated option name".
    std::string quoted = std::string("bad ") + kind + "option name \"" + name + "\"";
    // This also refuses an empty name, whose first character is the terminator. A name that passes
    // starts with "-", and callers build on that when they take name + 1 as the default resource
    // name.
    if (name[0] != '-') {
        return Fail(interp, quoted + ", options must start with a \"-\"");
    }
    if (std::strstr(name, "::") != nullptr) {
        return Fail(interp, quoted + ", option names must not contain \"::\"");
    }
    if (std::strchr(name, ' ') != nullptr) {
        return Fail(interp, quoted + ", option names must not contain \" \"");
    }
    // Covers the whole name and just the letters A to Z: "-fontSize" is refused at the S.
    for (const char *p = name; *p != '\0'; p++) {
        if (*p >= 'A' && *p <= 'Z') {
            return Fail(interp, quoted + " , options must not contain uppercase characters");
        }
    }
    return RUX_OK;
}

// Uses the table as a set: presence is what counts, the values stay null, and a name listed twice
// ends up as one entry. A count of 0 is fine with null elements, which is how callers pass a
// missing "except".
void FillExceptions(Rux_HashTable *tablePtr, int count, Rux_Obj **elements) {
    for (int i = 0; i < count; i++) {
        int isNew = 0;
        Rux_HashEntry *hPtr = Rux_CreateHashEntry(tablePtr, reinterpret_cast<const char *>(elements[i]), &isNew);
        Rux_SetHashValue(hPtr, nullptr);
    }
}

// The component of that name in the class or the first of its bases that
// has one.
MivoComponent *FindComponent(MivoClass *classPtr, Rux_Obj *namePtr) {
    Mivo_HierIter iter;
    Mivo_InitHierIter(&iter, classPtr);
    MivoComponent *componentPtr = nullptr;
    for (MivoClass *p = Mivo_AdvanceHierIter(&iter); p != nullptr && componentPtr == nullptr;
         p = Mivo_AdvanceHierIter(&iter)) {
        Rux_HashEntry *hPtr = Rux_FindHashEntry(&p->components, reinterpret_cast<const char *>(namePtr));
        if (hPtr != nullptr) {
            componentPtr = static_cast<MivoComponent *>(Rux_GetHashValue(hPtr));
        }
    }
    // Reached whether or not a component was found, because the loop ends through its condition
    // and not by a return. The iterator must be closed in both cases. Null tells the caller to
    // create the component.
    Mivo_DeleteHierIter(&iter);
    return componentPtr;
}


int NotExtended(Rux_Interp *interp, MivoClass *classPtr, const char *kinds, const char *what) {
    return Fail(interp, std::string("\"") + Rux_GetString(classPtr->namePtr) + " is no " + kinds + " Only these " +
                            what);
}

// The class an extended-kind body command declares into; null, with the
// message in the result, outside a body or in a plain class.
MivoClass *ExtendedClass(Rux_ClientData clientData, Rux_Interp *interp, const char *command, const char *kinds,
                         const char *what) {
    MivoClass *classPtr = CurrentClass(static_cast<MivoObjectInfo *>(clientData));
    if (classPtr == nullptr) {
        NotWithinClass(interp, command);
    } else if (IsPlainClass(classPtr)) {
        NotExtended(interp, classPtr, kinds, what);
        classPtr = nullptr;
    }
    return classPtr;
}

// Keyword and value pairs from the third word on, for the delegate forms.
struct DelegateWords {
    // The four pointers are borrowed from objv and last as long as the command runs. A record that
    // keeps one needs a reference of its own, which HeldCopy takes. Null means that the keyword
    // was not given.
    Rux_Obj *to = nullptr;
    Rux_Obj *as = nullptr;
    Rux_Obj *except = nullptr;
    Rux_Obj *usingPtr = nullptr;
};

int ReadDelegateWords(Rux_Interp *interp, int objc, Rux_Obj *const objv[], const std::string &usage, bool withUsing,
                      DelegateWords *wordsPtr) {
    // Word 0 is the command and word 1 the name, so pairs start at 2. For "method go to engine as
    // start", i = 2 reads to and engine, and i = 4 reads as and start. A keyword without a value
    // fails before it is looked at, and when a keyword is repeated the last value stands.
    for (int i = 2; i < objc; i += 2) {
        if (i + 1 >= objc) {
            return Fail(interp, "wrong # args should be " + usage);
        }
        const char *key = Rux_GetString(objv[i]);
        if (std::strcmp(key, "to") == 0) {
            wordsPtr->to = objv[i + 1];
        } else if (std::strcmp(key, "as") == 0) {
            wordsPtr->as = objv[i + 1];
        } else if (std::strcmp(key, "except") == 0) {
            wordsPtr->except = objv[i + 1];
        } else if (withUsing && std::strcmp(key, "using") == 0) {
            // Option delegation passes withUsing as false, so there "using" falls through to the
            // bad-option message.
            wordsPtr->usingPtr = objv[i + 1];
        } else {
            return Fail(interp, std::string("bad option \"") + key + "\" should be " + usage);
        }
    }
    return RUX_OK;
}

// The words of "delegate method" and "delegate typemethod"; only a method
// delegation refuses "except" with a name.
int ReadFunctionDelegation(Rux_Interp *interp, int objc, Rux_Obj *const objv[], const char *kind,
                           const char *usageText, DelegateWords *wordsPtr, bool *starPtr) {
    const std::string usage = usageText;
    if (objc < 4) {
        return Fail(interp, "wrong # args should be " + usage);
    }
    if (ReadDelegateWords(interp, objc, objv, usage, true, wordsPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    *starPtr = std::strcmp(Rux_GetString(objv[1]), "*") == 0;
    const std::string form = std::string("\"delegate ") + kind + " *\"";
    if (std::strcmp(kind, "method") == 0 && wordsPtr->except != nullptr && !*starPtr) {
        return Fail(interp, "can only specify \"except\" with " + form);
    }
    // A "using" pattern is enough by itself. The record then has no component, and later code has
    // to expect a null componentPtr.
    if (wordsPtr->to == nullptr && wordsPtr->usingPtr == nullptr) {
        return Fail(interp, "missing to should be: " + usage);
    }
    // "as" gives the one target name for one delegated name, which makes no sense for "*".
    if (*starPtr && wordsPtr->as != nullptr) {
        return Fail(interp, "cannot specify \"as\" with " + form);
    }
    return RUX_OK;
}

constexpr const char *kOptionUsage =
    "namespec ?init? ?-default value? ?-readonly? ?-cgetmethod methodName? ?-cgetmethodvar varName? "
    "?-configuremethod methodName? ?-configuremethodvar varName? ?-validatemethod methodName? "
    "?-validatemethodvar varName";
constexpr const char *kComponentUsage = "component ?-public <typemethod>? ?-inherit ?<flag>??";
constexpr const char *kDelegateMethodUsage =
    "delegate method <methodName> to <componentName> ?as <targetName>?\n"
    "delegate method <methodName> ?to <componentName>? using <pattern>\n"
    "delegate method * ?to <componentName>? ?using <pattern>? ?except <methods>?";
constexpr const char *kDelegateTypeMethodUsage =
    "delegate typemethod <typeMethodName> to <componentName> ?as <targetName>?\n"
    "delegate typemethod <typeMethodName> ?to <componentName>? using <pattern>\n"
    "delegate typemethod * ?to <componentName>? ?using <pattern>? ?except <typemethods>?";
constexpr const char *kDelegateOptionUsage = "<optionDef> to <targetDef> ?as <script>? ?except <script>?";

} // namespace

extern "C" {

// Turns the words of an option declaration into a new record, which belongs to the caller on
// success. The class and the object may each be null, and those that are given are asked whether
// the option is already delegated. Entering the record in a table is left to the caller.
int MivoParseOption(MivoObjectInfo *, Rux_Interp *interp, int objc, Rux_Obj *const objv[], MivoClass *classPtr,
                    MivoObject *objectPtr, MivoOption **optionPtrPtr) {
    int level = Mivo_Protection(interp, 0);
    int maxWords = level == MIVO_PUBLIC ? 11 : 12;
    if (objc < 2 || objc > maxWords) {
        return WrongArgs(interp, objv, kOptionUsage);
    }
    if ((classPtr != nullptr &&
         Rux_FindHashEntry(&classPtr->delegatedOptions, reinterpret_cast<const char *>(objv[1])) != nullptr) ||
        (objectPtr != nullptr &&
         Rux_FindHashEntry(&objectPtr->delegatedOptions, reinterpret_cast<const char *>(objv[1])) != nullptr)) {
        return Fail(interp, std::string("cannot define option \"") + Rux_GetString(objv[1]) +
                                "\" locally, it has already been delegated");
    }
    // The index m ties this array to methods: methods[m][0] takes the value of the switch itself
    // and methods[m][1] that of its "var" form. For "-cgetmethodvar" the first 11 characters match
    // "-cgetmethod" and the rest is "var", so methods[0][1] is filled.
    static const char *const kMethodSwitches[] = {"-cgetmethod", "-configuremethod", "-validatemethod"};
    Rux_Obj *methods[3][2] = {};
    Rux_Obj *defaultPtr = nullptr;
    Rux_Obj *firstPlainPtr = nullptr;
    bool readOnly = false;
    for (int i = 2; i < objc; i++) {
        const char *word = Rux_GetString(objv[i]);
        // The first word without a dash serves as the default value, and later ones are passed
        // over. A default that starts with a dash, such as -1, would be read as a switch here and
        // has to be given through "-default", which also wins when both are present.
        if (word[0] != '-') {
            if (firstPlainPtr == nullptr) {
                firstPlainPtr = objv[i];
            }
            continue;
        }
        if (std::strcmp(word, "-readonly") == 0) {
            readOnly = true;
            continue;
        }
        Rux_Obj **slotPtr = nullptr;
        if (std::strcmp(word, "-default") == 0) {
            slotPtr = &defaultPtr;
        }
        for (int m = 0; m < 3 && slotPtr == nullptr; m++) {
            size_t length = std::strlen(kMethodSwitches[m]);
            if (std::strncmp(word, kMethodSwitches[m], length) == 0) {
                if (word[length] == '\0') {
                    slotPtr = &methods[m][0];
                } else if (std::strcmp(word + length, "var") == 0) {
                    slotPtr = &methods[m][1];
                }
            }
        }
        // Reached for unknown switches and for known ones with a wrong tail: "-cgetmethodx"
        // matches the prefix but its remainder is neither empty nor "var".
        if (slotPtr == nullptr) {
            return Fail(interp, std::string("funny option command option: \"") + word + "\"");
        }
        // A switch without its value is refused like any malformed call.
        if (i + 1 >= objc) {
            return WrongArgs(interp, objv, kOptionUsage);
        }
        *slotPtr = objv[++i];
    }
    for (int m = 0; m < 3; m++) {
        if (methods[m][0] != nullptr && methods[m][1] != nullptr) {
            return Fail(interp, std::string("option ") + kMethodSwitches[m] + " and " + kMethodSwitches[m] +
                                    "var cannot be used both");
        }
    }
    int count = 0;
    Rux_Obj **elements = nullptr;
    if (Rux_ListObjGetElements(interp, objv[1], &count, &elements) != RUX_OK) {
        return RUX_ERROR;
    }
    // The first word of the declaration is itself a list of name, resource name and class name. An
    // empty list gives an empty name here, which the check below refuses.
    const char *name = count > 0 ? Rux_GetString(elements[0]) : "";
    if (CheckOptionName(interp, name, "") != RUX_OK) {
        return RUX_ERROR;
    }
    // Nothing is allocated until the last check has passed, so the earlier returns have nothing to
    // free. The zeroing matters too: fields that get no value must read as null or 0.
    auto *optionPtr = reinterpret_cast<MivoOption *>(Rux_Alloc(sizeof(MivoOption)));
    std::memset(optionPtr, 0, sizeof(MivoOption));
    // An option declared outside any protection command comes out as protected.
    optionPtr->protection = level == MIVO_DEFAULT_PROTECT ? MIVO_PROTECTED : level;
    optionPtr->namePtr = HeldText(name);
    // With one list element the resource name is the option without its dash: "-background" gives
    // "background". It has to be stored before the next statement, which derives the class name
    // from it when the list has no third element.
    optionPtr->resourceNamePtr = HeldText(count > 1 ? Rux_GetString(elements[1]) : name + 1);
    optionPtr->classNamePtr = MivoCapitalize(count > 2 ? Rux_GetString(elements[2])
                                                       : Rux_GetString(optionPtr->resourceNamePtr));
    Rux_IncrRefCount(optionPtr->classNamePtr);
    optionPtr->defaultValuePtr = HeldCopy(defaultPtr != nullptr ? defaultPtr : firstPlainPtr);
    optionPtr->cgetMethodPtr = HeldCopy(methods[0][0]);
    optionPtr->cgetMethodVarPtr = HeldCopy(methods[0][1]);
    optionPtr->configureMethodPtr = HeldCopy(methods[1][0]);
    optionPtr->configureMethodVarPtr = HeldCopy(methods[1][1]);
    optionPtr->validateMethodPtr = HeldCopy(methods[2][0]);
    optionPtr->validateMethodVarPtr = HeldCopy(methods[2][1]);
    if (readOnly) {
        optionPtr->flags |= MIVO_OPTION_READONLY;
    }
    *optionPtrPtr = optionPtr;
    return RUX_OK;
}

int Mivo_ClassOptionCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(clientData);
    MivoClass *classPtr = CurrentClass(infoPtr);
    if (classPtr == nullptr) {
        return NotWithinClass(interp, "option");
    }
    if (IsPlainClass(classPtr)) {
        return Fail(interp, "a \"class\" cannot have options");
    }
    // "option add" is no declaration but the toolkit's own command, so the package is loaded first
    // and the words are passed on unchanged. RUX_EVAL_GLOBAL makes the name resolve from the
    // global namespace; from the parser namespace "option" would lead back to this procedure.
    if (objc > 1 && std::strcmp(Rux_GetString(objv[1]), "add") == 0) {
        if (Rux_PkgPresent(interp, "Qv", "8.6", 0) == nullptr && Rux_PkgRequire(interp, "Qv", "8.6", 0) == nullptr) {
            return Fail(interp, "cannot load package Qv8.6");
        }
        return Rux_EvalObjv(interp, objc, objv, RUX_EVAL_GLOBAL);
    }
    MivoOption *optionPtr = nullptr;
    if (MivoParseOption(infoPtr, interp, objc, objv, classPtr, nullptr, &optionPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    // On failure the record still belongs to this function and is deleted here.
    if (Mivo_CreateOption(interp, classPtr, optionPtr) != RUX_OK) {
        MivoDeleteOption(optionPtr);
        return RUX_ERROR;
    }
    // An option of a single object is no class's to record.
    if (classPtr != nullptr) {
        MivoAddOptionDictInfo(interp, classPtr, optionPtr);
    }
    return RUX_OK;
}

// A component is a variable plus a record that points to it. The function finds or makes both, so
// the commands that declare a component and those that delegate to it can call it in either order
// and end up with the same record.
int MivoCreateComponent(Rux_Interp *interp, MivoClass *classPtr, Rux_Obj *namePtr, int variableFlags,
                        MivoComponent **componentPtrPtr) {
    // Without a class the call succeeds and leaves the caller's pointer as it was, so the caller
    // must have set it beforehand.
    if (classPtr == nullptr) {
        return RUX_OK;
    }
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->components, reinterpret_cast<const char *>(namePtr));
    // An existing component comes back as it is, and variableFlags is not looked at. A common
    // component does not become a per-object one by a second declaration, nor the reverse.
    if (hPtr != nullptr) {
        *componentPtrPtr = static_cast<MivoComponent *>(Rux_GetHashValue(hPtr));
        return RUX_OK;
    }
    MivoVariable *variablePtr = nullptr;
    if (Mivo_CreateVariable(interp, classPtr, namePtr, nullptr, nullptr, &variablePtr) != RUX_OK) {
        return RUX_ERROR;
    }
    // The shared variable starts out as an empty string, so it exists and can be read at once.
    // MivoCheckForInitializedComponents treats empty as not yet set.
    if (variableFlags & MIVO_COMMON) {
        int result = MivoInitClassCommon(interp, classPtr, variablePtr, "");
        if (result != RUX_OK) {
            return result;
        }
    }
    // The name mivo_hull is special in widgets and widget adaptors alone; elsewhere it makes an
    // ordinary component.
    if ((classPtr->flags & (MIVO_WIDGET | MIVO_WIDGETADAPTOR)) &&
        std::strcmp(Rux_GetString(namePtr), "mivo_hull") == 0) {
        variablePtr->initted = 1;
        variablePtr->flags |= MIVO_HULL_VAR;
    }
    variablePtr->flags |= MIVO_COMPONENT_VAR;
    // Made after the steps that can fail, so no exit above has to free it. The record keeps its
    // own reference to the name but merely points to the variable, which belongs to the class.
    auto *componentPtr = reinterpret_cast<MivoComponent *>(Rux_Alloc(sizeof(MivoComponent)));
    std::memset(componentPtr, 0, sizeof(MivoComponent));
    componentPtr->namePtr = HeldCopy(namePtr);
    componentPtr->variablePtr = variablePtr;
    Rux_InitObjHashTable(&componentPtr->keptOptions);
    int isNew = 0;
    hPtr = Rux_CreateHashEntry(&classPtr->components, reinterpret_cast<const char *>(namePtr), &isNew);
    Rux_SetHashValue(hPtr, componentPtr);
    MivoAddClassVariableDictInfo(interp, classPtr, variablePtr);
    *componentPtrPtr = componentPtr;
    return RUX_OK;
}

// Builds the record and describes it to the class, but enters it in no table: the caller receives
// it and has to store it. The component may be null when the delegation has just a "using"
// pattern.
int MivoCreateDelegatedFunction(Rux_Interp *interp, MivoClass *classPtr, Rux_Obj *namePtr,
                                MivoComponent *componentPtr, Rux_Obj *asPtr, Rux_Obj *usingPtr, Rux_Obj *exceptPtr,
                                MivoDelegatedFunction **recordPtrPtr) {
    int count = 0;
    Rux_Obj **elements = nullptr;
    // The list is parsed before the record is allocated, so a malformed "except" has nothing to
    // undo. When it is absent, count stays 0 and the exception table is left empty.
    if (exceptPtr != nullptr && Rux_ListObjGetElements(interp, exceptPtr, &count, &elements) != RUX_OK) {
        return RUX_ERROR;
    }
    auto *recordPtr = reinterpret_cast<MivoDelegatedFunction *>(Rux_Alloc(sizeof(MivoDelegatedFunction)));
    std::memset(recordPtr, 0, sizeof(MivoDelegatedFunction));
    recordPtr->namePtr = HeldText(Rux_GetString(namePtr));
    recordPtr->componentPtr = componentPtr;
    recordPtr->asPtr = HeldCopy(asPtr);
    recordPtr->usingPtr = HeldCopy(usingPtr);
    Rux_InitObjHashTable(&recordPtr->exceptions);
    FillExceptions(&recordPtr->exceptions, count, elements);
    recordPtr->flags = MIVO_METHOD;
    MivoAddClassDelegatedFunctionDictInfo(interp, classPtr, recordPtr);
    *recordPtrPtr = recordPtr;
    return RUX_OK;
}

int Mivo_HandleDelegateMethodCmd(Rux_Interp *interp, MivoObject *objectPtr, MivoClass *classPtr,
                                 MivoDelegatedFunction **recordPtrPtr, int objc, Rux_Obj *const objv[]) {
    DelegateWords words;
    bool star = false;
    if (ReadFunctionDelegation(interp, objc, objv, "method", kDelegateMethodUsage, &words, &star) != RUX_OK) {
        return RUX_ERROR;
    }
    // Serves both a class under definition and a single object. With an object, the object's class
    // replaces the argument, and component lookup and creation go by that class.
    if (objectPtr != nullptr) {
        classPtr = objectPtr->classPtr;
    }
    MivoComponent *componentPtr = nullptr;
    if (words.to != nullptr) {
        // A component inherited from a base is used as it is. One is created in this class when
        // the whole hierarchy has none of that name, so a delegation may come before the
        // component's own declaration.
        componentPtr = FindComponent(classPtr, words.to);
        if (componentPtr == nullptr &&
            MivoCreateComponent(interp, classPtr, words.to, MIVO_COMMON, &componentPtr) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    // The clash with a local method is checked for one named method of a class. "*" stands for no
    // single name, and a delegation for one object skips the test.
    if (!star && objectPtr == nullptr &&
        Rux_FindHashEntry(&classPtr->functions, reinterpret_cast<const char *>(objv[1])) != nullptr) {
        return Fail(interp, std::string("method \"") + Rux_GetString(objv[1]) + "\" has been defined locally");
    }
    return MivoCreateDelegatedFunction(interp, classPtr, objv[1], componentPtr, words.as, words.usingPtr,
                                       words.except, recordPtrPtr);
}

// A record of the same name goes: the new one replaces it.
static void StoreDelegatedFunction(Rux_HashTable *tablePtr, MivoDelegatedFunction *recordPtr) {
    // The key is the record's own name object. Because the table and the record then belong
    // together, a replaced record is deleted here before the new one takes over its entry.
    int isNew = 0;
    Rux_HashEntry *hPtr = Rux_CreateHashEntry(tablePtr, reinterpret_cast<const char *>(recordPtr->namePtr), &isNew);
    if (!isNew) {
        MivoDeleteDelegatedFunction(static_cast<MivoDelegatedFunction *>(Rux_GetHashValue(hPtr)));
    }
    Rux_SetHashValue(hPtr, recordPtr);
}

int Mivo_ClassDelegateMethodCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *classPtr = ExtendedClass(clientData, interp, "delegatemethod", kExtendedKindsFull, "can delegate methods");
    if (classPtr == nullptr) {
        return RUX_ERROR;
    }
    MivoDelegatedFunction *recordPtr = nullptr;
    if (Mivo_HandleDelegateMethodCmd(interp, nullptr, classPtr, &recordPtr, objc, objv) != RUX_OK) {
        return RUX_ERROR;
    }
    StoreDelegatedFunction(&classPtr->delegatedFunctions, recordPtr);
    return RUX_OK;
}

int Mivo_ClassDelegateTypeMethodCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc,
                                    Rux_Obj *const objv[]) {
    MivoClass *classPtr = ExtendedClass(clientData, interp, "delegatetypemethod",
                                        "::mivo::widget/::mivo::widgetadaptor/::mivo::type.", "can delegate typemethods");
    if (classPtr == nullptr) {
        return RUX_ERROR;
    }
    DelegateWords words;
    bool star = false;
    if (ReadFunctionDelegation(interp, objc, objv, "typemethod", kDelegateTypeMethodUsage, &words, &star) !=
        RUX_OK) {
        return RUX_ERROR;
    }
    MivoComponent *componentPtr = nullptr;
    if (words.to != nullptr) {
        // Looks in this class alone, whereas method delegation also searches the bases. A
        // component known to a base is therefore created anew here.
        Rux_HashEntry *hPtr = Rux_FindHashEntry(&classPtr->components, reinterpret_cast<const char *>(words.to));
        if (hPtr != nullptr) {
            componentPtr = static_cast<MivoComponent *>(Rux_GetHashValue(hPtr));
        } else if (MivoCreateComponent(interp, classPtr, words.to, MIVO_COMMON, &componentPtr) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    int count = 0;
    Rux_Obj **elements = nullptr;
    // "except" is parsed for "*" alone. A single name is checked instead against the functions the
    // class already has, and count stays 0, so its exception table is empty.
    if (star) {
        if (words.except != nullptr && Rux_ListObjGetElements(interp, words.except, &count, &elements) != RUX_OK) {
            return RUX_ERROR;
        }
    } else if (Rux_FindHashEntry(&classPtr->functions, reinterpret_cast<const char *>(objv[1])) != nullptr) {
        const char *name = Rux_GetString(objv[1]);
        return Fail(interp, std::string("Error in \"delegate typemethod ") + name + "...\", \"" + name +
                                "\" has been defined locally.");
    }
    auto *recordPtr = reinterpret_cast<MivoDelegatedFunction *>(Rux_Alloc(sizeof(MivoDelegatedFunction)));
    std::memset(recordPtr, 0, sizeof(MivoDelegatedFunction));
    recordPtr->namePtr = HeldText(Rux_GetString(objv[1]));
    recordPtr->componentPtr = componentPtr;
    recordPtr->asPtr = HeldCopy(words.as);
    recordPtr->usingPtr = HeldCopy(words.usingPtr);
    Rux_InitObjHashTable(&recordPtr->exceptions);
    FillExceptions(&recordPtr->exceptions, count, elements);
    // MIVO_TYPE_METHOD is what MivoCheckForInitializedComponents looks for when it runs for a
    // class without an object: the component behind such a record must have a value by the end of
    // the definition.
    recordPtr->flags = MIVO_TYPE_METHOD | MIVO_COMMON;
    MivoAddClassDelegatedFunctionDictInfo(interp, classPtr, recordPtr);
    StoreDelegatedFunction(&classPtr->delegatedFunctions, recordPtr);
    return RUX_OK;
}

int Mivo_HandleDelegateOptionCmd(Rux_Interp *interp, MivoObject *objectPtr, MivoClass *classPtr,
                                 MivoDelegatedOption **recordPtrPtr, int objc, Rux_Obj *const objv[]) {
    const std::string usage = kDelegateOptionUsage;
    if (objc <= 3) {
        return Fail(interp, "wrong # args should be " + usage);
    }
    int count = 0;
    Rux_Obj **elements = nullptr;
    if (Rux_ListObjGetElements(interp, objv[1], &count, &elements) != RUX_OK) {
        return RUX_ERROR;
    }
    const bool star = count > 0 && std::strcmp(Rux_GetString(elements[0]), "*") == 0;
    // "*" has to stand alone, while a named option may bring its resource and class names: "-bg
    // background Background" has three elements and passes, "* background" is refused.
    if (count == 0 || (star && count > 1)) {
        return Fail(interp, "<optionDef> must be either \"*\" or \"<optionName> <resourceName> <className>\"");
    }
    if (count > 3) {
        return Fail(interp, "<optionDef> syntax should be: \"<optionName> <resourceName> <className>\"");
    }
    const char *name = Rux_GetString(elements[0]);
    if (!star && CheckOptionName(interp, name, "delegated ") != RUX_OK) {
        return RUX_ERROR;
    }
    DelegateWords words;
    if (ReadDelegateWords(interp, objc, objv, usage, false, &words) != RUX_OK) {
        return RUX_ERROR;
    }
    if (words.to == nullptr) {
        return Fail(interp, "missing to should be: " + usage);
    }
    if (star && words.as != nullptr) {
        return Fail(interp, "cannot specify \"as\" with \"delegate option *\"");
    }
    // The table belongs to the object when there is one and to the class otherwise, so a "*" on
    // one object does not affect others.
    Rux_HashTable *delegatedPtr = objectPtr != nullptr ? &objectPtr->delegatedOptions : &classPtr->delegatedOptions;
    Rux_Obj *starPtr = Rux_NewStringObj("*", 1);
    Rux_IncrRefCount(starPtr);
    // Once "*" is in the table, every further delegation into it is refused, a second "*"
    // included. Named options therefore have to be delegated before the wildcard: "-bg" and then
    // "*" works, the other order fails at "-bg".
    const bool starTaken = Rux_FindHashEntry(delegatedPtr, reinterpret_cast<const char *>(starPtr)) != nullptr;
    Rux_DecrRefCount(starPtr);
    if (starTaken) {
        return Fail(interp, std::string("option \"") + name + "\" is already delegated");
    }
    if (objectPtr != nullptr) {
        classPtr = objectPtr->classPtr;
    }
    MivoComponent *componentPtr = FindComponent(classPtr, words.to);
    if (componentPtr == nullptr &&
        MivoCreateComponent(interp, classPtr, words.to, MIVO_COMMON, &componentPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    if (!star) {
        // For an object its own options table decides, and for a class MivoOptionInHierarchy is
        // asked. "*" skips the test, as it may stand beside local options.
        bool local = objectPtr != nullptr
                         ? Rux_FindHashEntry(&objectPtr->options, reinterpret_cast<const char *>(elements[0])) != nullptr
                         : MivoOptionInHierarchy(classPtr, elements[0]);
        if (local) {
            return Fail(interp, std::string("option \"") + name + "\" has been defined locally");
        }
    }
    int exceptCount = 0;
    Rux_Obj **exceptElements = nullptr;
    if (words.except != nullptr &&
        Rux_ListObjGetElements(interp, words.except, &exceptCount, &exceptElements) != RUX_OK) {
        return RUX_ERROR;
    }
    auto *recordPtr = reinterpret_cast<MivoDelegatedOption *>(Rux_Alloc(sizeof(MivoDelegatedOption)));
    std::memset(recordPtr, 0, sizeof(MivoDelegatedOption));
    recordPtr->namePtr = HeldText(name);
    // A "*" record keeps null for the target, resource and class names. For a named option the
    // target defaults to the same name: "-bg" without "as" gets the target "-bg" and the resource
    // name "bg".
    if (!star) {
        recordPtr->asPtr = HeldCopy(words.as != nullptr ? words.as : recordPtr->namePtr);
        recordPtr->resourceNamePtr = HeldText(count > 1 ? Rux_GetString(elements[1]) : name + 1);
        recordPtr->classNamePtr = count > 2 ? HeldCopy(elements[2])
                                            : HeldCopy(MivoCapitalize(Rux_GetString(recordPtr->resourceNamePtr)));
    }
    recordPtr->componentPtr = componentPtr;
    Rux_InitObjHashTable(&recordPtr->exceptions);
    FillExceptions(&recordPtr->exceptions, exceptCount, exceptElements);
    // The hold is the storing table's.
    Mivo_PreserveData(recordPtr);
    // Arranges for MivoDeleteDelegatedOption to run when the hold taken above is given up. Whoever
    // takes the record out of its table must therefore call Mivo_ReleaseData and not free it
    // directly.
    Mivo_EventuallyFree(recordPtr, MivoDeleteDelegatedOption);
    MivoAddDelegatedOptionDictInfo(interp, classPtr, recordPtr);
    *recordPtrPtr = recordPtr;
    return RUX_OK;
}

int Mivo_ClassDelegateOptionCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    // The word count comes before the class test, so a short call gets the usage message even
    // outside a class body.
    if (objc <= 3) {
        return Fail(interp, std::string("wrong # args should be ") + kDelegateOptionUsage);
    }
    MivoClass *classPtr = ExtendedClass(clientData, interp, "delegateoption", kExtendedKindsFull, "can delegate options");
    if (classPtr == nullptr) {
        return RUX_ERROR;
    }
    MivoDelegatedOption *recordPtr = nullptr;
    if (Mivo_HandleDelegateOptionCmd(interp, nullptr, classPtr, &recordPtr, objc, objv) != RUX_OK) {
        return RUX_ERROR;
    }
    int isNew = 0;
    Rux_HashEntry *hPtr =
        Rux_CreateHashEntry(&classPtr->delegatedOptions, reinterpret_cast<const char *>(recordPtr->namePtr), &isNew);
    // An earlier record of the same name gives up the table's hold and is freed by that, in
    // contrast to delegated functions, which are deleted directly.
    if (!isNew) {
        Mivo_ReleaseData(Rux_GetHashValue(hPtr));
    }
    Rux_SetHashValue(hPtr, recordPtr);
    return RUX_OK;
}

// Behind component and typecomponent. It makes the component and then turns "-inherit" and
// "-public" into ordinary delegations by calling the delegate commands itself. The caller's
// pointer is filled in after those have succeeded.
int MivoHandleClassComponent(MivoObjectInfo *infoPtr, Rux_Interp *interp, int objc, Rux_Obj *const objv[],
                             MivoComponent **componentPtrPtr) {
    *componentPtrPtr = nullptr;
    MivoClass *classPtr = CurrentClass(infoPtr);
    if (classPtr == nullptr) {
        return NotWithinClass(interp, "component");
    }
    if (IsPlainClass(classPtr)) {
        return Fail(interp, std::string("\"") + Rux_GetString(classPtr->namePtr) +
                                " is no ::mivo::extendedclass/::mivo::widget/::mivo::widgetadaptor/::mivo::type."
                                " Only these can have components");
    }
    // Six words are the longest form: the command, the name, "-public" with its method, and
    // "-inherit" with its flag.
    if (objc < 2 || objc > 6) {
        return Fail(interp, std::string("wrong # args should be: ") + kComponentUsage);
    }
    bool inherit = false;
    bool haveInherit = false;
    Rux_Obj *publicPtr = nullptr;
    for (int i = 2; i < objc; i++) {
        const char *word = Rux_GetString(objv[i]);
        // "-inherit" may stand alone and then means yes. The next word is consumed only if it is
        // yes, YES, no or NO, so in "-inherit -public run" the word "-public" is left for the next
        // round. A second "-inherit" fits no branch and is a syntax error.
        if (std::strcmp(word, "-inherit") == 0 && !haveInherit) {
            haveInherit = true;
            inherit = true;
            if (i + 1 < objc) {
                const char *flag = Rux_GetString(objv[i + 1]);
                if (std::strcmp(flag, "yes") == 0 || std::strcmp(flag, "YES") == 0) {
                    i++;
                } else if (std::strcmp(flag, "no") == 0 || std::strcmp(flag, "NO") == 0) {
                    inherit = false;
                    i++;
                }
            }
        } else if (std::strcmp(word, "-public") == 0 && publicPtr == nullptr && i + 1 < objc) {
            publicPtr = objv[++i];
        } else {
            return Fail(interp, std::string("wrong syntax should be: ") + kComponentUsage);
        }
    }
    MivoComponent *componentPtr = nullptr;
    // The component must exist before the delegations below, which look it up by name and then
    // find this one.
    if (MivoCreateComponent(interp, classPtr, objv[1], (classPtr->flags & kTypeKinds) ? MIVO_COMMON : 0,
                            &componentPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    auto word = [](const char *text) { return Rux_NewStringObj(text, -1); };
    if (inherit) {
        componentPtr->flags |= 0x1;
        // Same effect as writing "delegate option * to name" and "delegate method * to name" in
        // the body. The first word just fills the place of the command name.
        std::vector<Rux_Obj *> option{word("delegate::option"), word("*"), word("to"), objv[1]};
        std::vector<Rux_Obj *> method{word("delegate::method"), word("*"), word("to"), objv[1]};
        for (Rux_Obj *objPtr : option) Rux_IncrRefCount(objPtr);
        for (Rux_Obj *objPtr : method) Rux_IncrRefCount(objPtr);
        // The called command finds the class through the definition stack again, so this works
        // only while the body is running, which the null test at the top has made sure of. Methods
        // are delegated after the options have succeeded.
        int result = Mivo_ClassDelegateOptionCmd(infoPtr, interp, 4, option.data());
        if (result == RUX_OK) {
            result = Mivo_ClassDelegateMethodCmd(infoPtr, interp, 4, method.data());
        }
        // The references are dropped before the result is judged, so success and failure release
        // the same words. The name from objv sits in both lists and is held and released once for
        // each.
        for (Rux_Obj *objPtr : option) Rux_DecrRefCount(objPtr);
        for (Rux_Obj *objPtr : method) Rux_DecrRefCount(objPtr);
        if (result != RUX_OK) {
            return RUX_ERROR;
        }
    }
    if (publicPtr != nullptr) {
        componentPtr->flags |= 0x2;
        std::vector<Rux_Obj *> method{word("delegate::method"), publicPtr, word("to"), objv[1]};
        for (Rux_Obj *objPtr : method) Rux_IncrRefCount(objPtr);
        int result = Mivo_ClassDelegateMethodCmd(infoPtr, interp, 4, method.data());
        for (Rux_Obj *objPtr : method) Rux_DecrRefCount(objPtr);
        if (result != RUX_OK) {
            return RUX_ERROR;
        }
    }
    MivoAddClassComponentDictInfo(interp, classPtr, componentPtr);
    *componentPtrPtr = componentPtr;
    return RUX_OK;
}

int Mivo_ClassComponentCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoComponent *componentPtr = nullptr;
    return MivoHandleClassComponent(static_cast<MivoObjectInfo *>(clientData), interp, objc, objv, &componentPtr);
}

int Mivo_ClassTypeComponentCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoComponent *componentPtr = nullptr;
    if (MivoHandleClassComponent(static_cast<MivoObjectInfo *>(clientData), interp, objc, objv, &componentPtr) !=
        RUX_OK) {
        return RUX_ERROR;
    }
    // An extended class makes its components per object: the class's own
    // needs the storage its objects share, not the common flag alone, or no
    // object could be made.
    MivoVariable *variablePtr = componentPtr->variablePtr;
    // Type and widget kinds usually arrive here with a common variable already, since
    // MivoCreateComponent initialised it for them. Calling MivoInitClassCommon again would count
    // the common twice.
    if (!(variablePtr->flags & MIVO_COMMON)) {
        return MivoInitClassCommon(interp, CurrentClass(static_cast<MivoObjectInfo *>(clientData)), variablePtr, "");
    }
    return RUX_OK;
}

} // extern "C"

// ------------------------------------------------------------------
// Filters, forwards, method variables, the type constructor and the two
// widget settings.

namespace {

constexpr const char *kExtendedKinds = kExtendedKindsFull;

// One accepted hull type and the bit it sets in the class flags. That word also holds the class
// kind and state bits, so a new row needs a bit that none of them uses.
struct HullRow {
    const char *name;
    int flag;
};
constexpr HullRow kHullTypes[] = {
    {"frame", 0x40},         {"labelframe", 0x80},         {"toplevel", 0x100},
    {"zeb::frame", 0x200}, {"zeb::labelframe", 0x400}, {"zeb::toplevel", 0x800},
};

// The checks the two widget settings share, in their order; null when the
// command goes no further.
MivoClass *WidgetSettingClass(MivoObjectInfo *infoPtr, Rux_Interp *interp, int objc,
                              const char *command, const char *usage) {
    MivoClass *classPtr = CurrentClass(infoPtr);
    if (classPtr == nullptr) {
        NotWithinClass(interp, command);
        return nullptr;
    }
    if (classPtr->flags & MIVO_TYPE) {
        Fail(interp, std::string("can't set ") + command + " for ::mivo::type");
        return nullptr;
    }
    if (classPtr->flags & MIVO_WIDGETADAPTOR) {
        Fail(interp, std::string("can't set ") + command + " for ::mivo::widgetadaptor");
        return nullptr;
    }
    if (objc != 2) {
        Fail(interp, std::string("wrong # args should be: ") + command + " " + usage);
        return nullptr;
    }
    // Comes last on purpose: types and adaptors have had their own messages, and a wrong word
    // count has been reported. What is left without the widget flag is told that there is no such
    // command.
    if (!(classPtr->flags & MIVO_WIDGET)) {
        Fail(interp, std::string("invalid command name \"") + command + "\"");
        return nullptr;
    }
    return classPtr;
}

} // namespace

extern "C" {

int Mivo_ClassFilterCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *classPtr = ExtendedClass(clientData, interp, "filter", kExtendedKinds, "can have filters");
    if (classPtr == nullptr) {
        return RUX_ERROR;
    }
    if (objc < 2) {
        return WrongArgs(interp, objv, "<filterName> ?<filterName> ...?");
    }
    // The filter names are passed on as words, so ::oo::define receives them exactly as the body
    // wrote them. The name of the class is borrowed, and EvalWords holds it for the call.
    std::vector<Rux_Obj *> words{Rux_NewStringObj("::oo::define", -1), classPtr->fullNamePtr,
                                 Rux_NewStringObj("filter", -1)};
    words.insert(words.end(), objv + 1, objv + objc);
    return EvalWords(interp, words);
}

int Mivo_ClassForwardCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *classPtr = ExtendedClass(clientData, interp, "forward", kExtendedKinds, "can forward");
    if (classPtr == nullptr) {
        return RUX_ERROR;
    }
    if (objc < 3) {
        return WrongArgs(interp, objv, "<forwardName> <targetName> ?<arg> ...?");
    }
    // Target and leading arguments become one list: "forward say puts -nonewline" gives the prefix
    // {puts -nonewline}. This function holds it for the call and lets go afterwards, so whatever
    // needs it longer must have taken its own reference.
    Rux_Obj *prefixPtr = Rux_NewListObj(objc - 2, objv + 2);
    Rux_IncrRefCount(prefixPtr);
    Rux_Method methodPtr = Mivo_NewForwardClassMethod(interp, classPtr->clsPtr, 1, objv[1], prefixPtr);
    Rux_DecrRefCount(prefixPtr);
    return methodPtr == nullptr ? RUX_ERROR : RUX_OK;
}

int Mivo_ClassMixinCmd(Rux_ClientData, Rux_Interp *, int, Rux_Obj *const[]) { return RUX_OK; }

int Mivo_ClassMethodVariableCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *classPtr = ExtendedClass(clientData, interp, "methodvariable", kExtendedKinds, "can have methodvariables");
    if (classPtr == nullptr) {
        return RUX_ERROR;
    }
    constexpr const char *usage = "<name> ?-default value? ?-callback script?";
    // Six words are the command, the name and the two switches with a value each.
    if (objc < 2 || objc > 6) {
        return WrongArgs(interp, objv, usage);
    }
    if (HasScopeSeparator(objv[1])) {
        return Fail(interp, std::string("bad variable name \"") + Rux_GetString(objv[1]) + "\"");
    }
    Rux_Obj *defaultPtr = nullptr;
    Rux_Obj *callbackPtr = nullptr;
    // Switches come in pairs from the third word on. A last switch without a value gets the usage
    // message, and a repeated switch keeps its last value.
    for (int i = 2; i < objc; i += 2) {
        const char *word = Rux_GetString(objv[i]);
        if (i + 1 >= objc) {
            return WrongArgs(interp, objv, usage);
        }
        if (std::strcmp(word, "-default") == 0) {
            defaultPtr = objv[i + 1];
        } else if (std::strcmp(word, "-callback") == 0) {
            callbackPtr = objv[i + 1];
        } else {
            return WrongArgs(interp, objv, usage);
        }
    }
    MivoVariable *variablePtr = nullptr;
    // One declaration makes three things under the same name: a variable with the default value, a
    // method-variable record with the default and the callback, and a method that reads or sets
    // it.
    if (Mivo_CreateVariable(interp, classPtr, objv[1], defaultPtr != nullptr ? Rux_GetString(defaultPtr) : nullptr,
                            nullptr, &variablePtr) != RUX_OK) {
        return RUX_ERROR;
    }
    classPtr->numVariables++;
    MivoMethodVariable *recordPtr = nullptr;
    int result = Mivo_CreateMethodVariable(interp, classPtr, objv[1], defaultPtr, callbackPtr, &recordPtr);
    if (result != RUX_OK) {
        return result;
    }
    // The body is a built-in marker with the variable's name and not script text. When the class
    // is finished, RegisterMemberFunctions turns the body of a built-in member into a command call
    // that receives the method's arguments.
    std::string body = std::string("@mivo-builtin-setget ") + Rux_GetString(objv[1]) + " ";
    MivoMemberFunc *memberFuncPtr = nullptr;
    result = MivoCreateMethod(interp, classPtr, objv[1], "args", body.c_str(), &memberFuncPtr);
    if (result != RUX_OK) {
        return result;
    }
    MivoAddClassVariableDictInfo(interp, classPtr, variablePtr);
    return RUX_OK;
}

int Mivo_ClassTypeConstructorCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *classPtr = CurrentClass(static_cast<MivoObjectInfo *>(clientData));
    if (classPtr == nullptr) {
        return NotWithinClass(interp, "typeconstructor");
    }
    if (IsPlainClass(classPtr)) {
        return Fail(interp, "a \"class\" cannot have a typeconstructor");
    }
    if (objc != 2) {
        return WrongArgs(interp, objv, "body");
    }
    // The body is just stored here; MivoClassBaseCmd runs it once the rest of the class is in
    // place. An empty body is still an object and not null, so it counts as a definition and a
    // second typeconstructor is refused.
    if (classPtr->typeConstructor != nullptr) {
        return Fail(interp, std::string("\"") + Rux_GetString(objv[0]) + "\" already defined in class \"" +
                                Rux_GetString(classPtr->fullNamePtr) + "\"");
    }
    classPtr->typeConstructor = HeldText(Rux_GetString(objv[1]));
    return RUX_OK;
}

int Mivo_ClassHullTypeCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *classPtr = WidgetSettingClass(static_cast<MivoObjectInfo *>(clientData), interp, objc,
                                             "hulltype", "<hullTypeName>");
    if (classPtr == nullptr) {
        return RUX_ERROR;
    }
    // The name is stored on a match alone, so a misspelt hull type does not use up the one
    // permitted statement.
    if (classPtr->hullTypePtr != nullptr) {
        return Fail(interp, "too many hulltype statements");
    }
    const char *name = Rux_GetString(objv[1]);
    // The comparison is exact: case matters, and a leading "::" makes the name unknown.
    for (const HullRow &row : kHullTypes) {
        if (std::strcmp(name, row.name) == 0) {
            classPtr->flags |= row.flag;
            classPtr->hullTypePtr = HeldCopy(objv[1]);
            return RUX_OK;
        }
    }
    return Fail(interp, "syntax: must be hulltype frame|toplevel|labelframe|zeb::frame|zeb::toplevel|zeb::labelframe");
}

int Mivo_ClassWidgetClassCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    MivoClass *classPtr = WidgetSettingClass(static_cast<MivoObjectInfo *>(clientData), interp, objc,
                                             "widgetclass", "<widgetClassName>");
    if (classPtr == nullptr) {
        return RUX_ERROR;
    }
    const char *name = Rux_GetString(objv[1]);
    // An empty name fails here as well, since its first character is the terminator. Only the
    // plain letters A to Z count as uppercase.
    if (!(name[0] >= 'A' && name[0] <= 'Z')) {
        return Fail(interp, std::string("widgetclass \"") + name + "\" does not begin with an uppercase letter");
    }
    if (classPtr->windowClassPtr != nullptr) {
        return Fail(interp, "too many widgetclass statements");
    }
    classPtr->windowClassPtr = HeldCopy(objv[1]);
    return RUX_OK;
}

} // extern "C"

namespace {

// A command name with its procedure. In kParseCmds the names are relative, and Mivo_ParseInit puts
// the parser namespace in front; in the other tables of this type they are complete.
struct ParseCmdRow {
    const char *name;
    Rux_ObjCmdProc *proc;
};

const ParseCmdRow kParseCmds[] = {
    {"common", Mivo_ClassCommonCmd},
    {"component", Mivo_ClassComponentCmd},
    {"constructor", Mivo_ClassConstructorCmd},
    {"destructor", Mivo_ClassDestructorCmd},
    {"filter", Mivo_ClassFilterCmd},
    {"forward", Mivo_ClassForwardCmd},
    {"handleClass", Mivo_HandleClass},
    {"hulltype", Mivo_ClassHullTypeCmd},
    {"inherit", Mivo_ClassInheritCmd},
    {"method", Mivo_ClassMethodCmd},
    {"methodvariable", Mivo_ClassMethodVariableCmd},
    {"mixin", Mivo_ClassMixinCmd},
    {"option", Mivo_ClassOptionCmd},
    {"proc", Mivo_ClassProcCmd},
    {"typecomponent", Mivo_ClassTypeComponentCmd},
    {"typeconstructor", Mivo_ClassTypeConstructorCmd},
    {"typemethod", Mivo_ClassTypeMethodCmd},
    {"typevariable", Mivo_ClassTypeVariableCmd},
    {"variable", Mivo_ClassVariableCmd},
    {"widgetclass", Mivo_ClassWidgetClassCmd},
};

struct ProtectionRow {
    const char *name;
    int level;
};
constexpr ProtectionRow kProtectionCmds[] = {
    {"private", MIVO_PRIVATE},
    {"protected", MIVO_PROTECTED},
    {"public", MIVO_PUBLIC},
};

// One subcommand of an ensemble. With withInfo the part receives the shared record as client data
// together with a hold on it; without it the part gets null and nothing to release.
struct PartRow {
    const char *ensemble;
    const char *part;
    const char *usage;
    Rux_ObjCmdProc *proc;
    bool withInfo;
};

// Rows of one ensemble must stay next to each other. Mivo_ParseInit creates an ensemble whenever
// the name differs from the row before, so a row placed apart from its group would make it create
// the same ensemble again.
const PartRow kEnsembleParts[] = {
    {"::mivo::find", "classes", "?pattern?", Mivo_FindClassesCmd, true},
    {"::mivo::find", "objects", "?-class className? ?-isa className? ?pattern?", Mivo_FindObjectsCmd, true},
    {"::mivo::delete", "class", "name ?name...?", Mivo_DelClassCmd, true},
    {"::mivo::delete", "object", "name ?name...?", Mivo_DelObjectCmd, true},
    {"::mivo::delete", "ensemble", "name ?name...?", Mivo_EnsembleDeleteCmd, true},
    {"::mivo::is", "class", "name", Mivo_IsClassCmd, true},
    {"::mivo::is", "object", "?-class classname? name", Mivo_IsObjectCmd, true},
    {"::mivo::filter", "add", "objectOrClass filter ? ... ?", Mivo_FilterAddCmd, true},
    {"::mivo::filter", "delete", "objectOrClass filter ? ... ?", Mivo_FilterDeleteCmd, true},
    {"::mivo::forward", "add", "objectOrClass srcCommand targetCommand ? options ... ?", Mivo_ForwardAddCmd, true},
    {"::mivo::forward", "delete", "objectOrClass targetCommand ? ... ?", Mivo_ForwardDeleteCmd, true},
    {"::mivo::mixin", "add", "objectOrClass class ? class ... ?", Mivo_MixinAddCmd, true},
    {"::mivo::mixin", "delete", "objectOrClass class ? class ... ?", Mivo_MixinDeleteCmd, true},
    {"::mivo::import::stub", "create", "name", Mivo_StubCreateCmd, false},
    {"::mivo::import::stub", "exists", "name", Mivo_StubExistsCmd, false},
    {"::mivo::parser::delegate", "method", "name to targetName as scipt using script", Mivo_ClassDelegateMethodCmd,
     true},
    {"::mivo::parser::delegate", "typemethod", "name to targetName as scipt using script",
     Mivo_ClassDelegateTypeMethodCmd, true},
    {"::mivo::parser::delegate", "option", "option to targetOption as script", Mivo_ClassDelegateOptionCmd, true},
};

const ParseCmdRow kClassKindCmds[] = {
    {"::mivo::type", Mivo_TypeClassCmd},
    {"::mivo::extendedclass", Mivo_ExtendedClassCmd},
    {"::mivo::nwidget", Mivo_NWidgetCmd},
    {"::mivo::addoption", Mivo_AddOptionCmd},
};

// The widget commands load the script library, which replaces them.
const ParseCmdRow kWidgetCmds[] = {
    {"::mivo::widget", Mivo_WidgetCmd},
    {"::mivo::widgetadaptor", Mivo_WidgetAdaptorCmd},
};

// What the script library adds to single objects and classes after their
// definition.
const ParseCmdRow kPerObjectCmds[] = {
    {"::mivo::addobjectoption", Mivo_AddObjectOptionCmd},
    {"::mivo::adddelegatedoption", Mivo_AddDelegatedOptionCmd},
    {"::mivo::adddelegatedmethod", Mivo_AddDelegatedFunctionCmd},
    {"::mivo::addcomponent", Mivo_AddComponentCmd},
    {"::mivo::setcomponent", Mivo_SetComponentCmd},
};

// Gives each function of the class a method in the underlying object system and a command under
// its full name. It runs after the body, when the functions table is filled, and stops at the
// first method that cannot be made; the caller then deletes the class's namespace, so nothing is
// undone here.
int RegisterMemberFunctions(Rux_Interp *interp, MivoClass *classPtr) {
    MivoObjectInfo *infoPtr = classPtr->infoPtr;
    const bool typeLike = (classPtr->flags & (MIVO_TYPE | MIVO_WIDGET | MIVO_WIDGETADAPTOR)) != 0;
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&classPtr->functions, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        auto *memberFuncPtr = static_cast<MivoMemberFunc *>(Rux_GetHashValue(hPtr));
        MivoMemberCode *codePtr = memberFuncPtr->codePtr;
        Rux_Obj *argsPtr;
        Rux_Obj *bodyPtr;
        // A built-in has no script body, so one is composed: for a command ::x::cget the method
        // takes "args" and its body is "return [::x::cget {*}$args]". The expansion passes the
        // arguments on as separate words.
        if (codePtr->flags & MIVO_BUILTIN) {
            if (memberFuncPtr->builtinArgsPtr == nullptr) {
                memberFuncPtr->builtinArgsPtr = Rux_NewStringObj("args", -1);
                Rux_IncrRefCount(memberFuncPtr->builtinArgsPtr);
            }
            argsPtr = memberFuncPtr->builtinArgsPtr;
            bodyPtr = Rux_NewStringObj("return [", -1);
            Rux_Obj *commandPtr = MivoBuiltinCommand(Rux_GetString(codePtr->bodyPtr));
            // The command object is held while its text is appended and then released, which frees
            // it if nobody else has a reference.
            Rux_IncrRefCount(commandPtr);
            Rux_AppendObjToObj(bodyPtr, commandPtr);
            Rux_DecrRefCount(commandPtr);
            Rux_AppendToObj(bodyPtr, " {*}$args]", -1);
        } else {
            argsPtr = codePtr->argsPtr != nullptr ? codePtr->argsPtr : infoPtr->emptyValue;
            bodyPtr = codePtr->bodyPtr;
        }
        // Needed for both branches: a composed body has no owner yet, and a body taken from the
        // member's code must stay alive through the two creations below.
        Rux_IncrRefCount(bodyPtr);
        void *token = nullptr;
        memberFuncPtr->methodPtr =
            Mivo_NewProcClassMethod(interp, classPtr->clsPtr, MivoCheckCallMethod, MivoAfterCallMethod,
                                    MivoProcErrorProc, memberFuncPtr, memberFuncPtr->namePtr, argsPtr, bodyPtr, &token);
        if (memberFuncPtr->methodPtr == nullptr) {
            Rux_DecrRefCount(bodyPtr);
            return RUX_ERROR;
        }
        int isNew = 0;
        Rux_HashEntry *entryPtr = Rux_CreateHashEntry(&infoPtr->methodsByProc,
                                                      reinterpret_cast<const char *>(memberFuncPtr->methodPtr), &isNew);
        // Maps the method back to its member. An entry that already exists is left alone. This
        // happens before methodPtr may be replaced below, so the map is keyed by the class method.
        if (isNew) {
            Rux_SetHashValue(entryPtr, memberFuncPtr);
        }
        // Types and widgets can be addressed through the class itself, so their functions are also
        // made methods of the class's own object. When that works, methodPtr refers to the
        // object's method from then on.
        if (typeLike) {
            if (codePtr->argsPtr == nullptr) {
                // The shared empty value stands in for the missing argument list and gets a
                // reference, because the member's code now keeps it like a list of its own.
                codePtr->argsPtr = infoPtr->emptyValue;
                Rux_IncrRefCount(codePtr->argsPtr);
                if (!(codePtr->flags & MIVO_BUILTIN)) {
                    argsPtr = codePtr->argsPtr;
                }
            }
            Rux_Method methodPtr =
                Mivo_NewProcMethod(interp, classPtr->oPtr, MivoCheckCallMethod, MivoAfterCallMethod,
                                   MivoProcErrorProc, memberFuncPtr, memberFuncPtr->namePtr, argsPtr, bodyPtr, &token);
            if (methodPtr != nullptr) {
                memberFuncPtr->methodPtr = methodPtr;
            }
        }
        Rux_DecrRefCount(bodyPtr);
        // Commons run without an object and get the procedure form, the rest the method form. The
        // member itself is the command's client data, and its hold is released when the command is
        // deleted.
        Rux_ObjCmdProc *proc = (memberFuncPtr->flags & MIVO_COMMON) ? Mivo_ExecProc : Mivo_ExecMethod;
        memberFuncPtr->accessCmd = Rux_CreateObjCommand(interp, Rux_GetString(memberFuncPtr->fullNamePtr), proc,
                                                        memberFuncPtr, Mivo_ReleaseData);
    }
    return RUX_OK;
}

// Gives the commons of a type or widget adaptor their initial values again, now that the class is
// built, and before the type constructor runs. Commons without an initial value are passed over,
// which includes those declared with an array list.
int SetTypeCommons(Rux_Interp *interp, MivoClass *classPtr) {
    Rux_CallFrame frame;
    Mivo_PushCallFrame(interp, &frame, classPtr->nsPtr, 0);
    Rux_HashSearch search;
    int result = RUX_OK;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&classPtr->variables, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        auto *variablePtr = static_cast<MivoVariable *>(Rux_GetHashValue(hPtr));
        if (!(variablePtr->flags & MIVO_COMMON) || variablePtr->init == nullptr) {
            continue;
        }
        if (Rux_SetVar2(interp, Rux_GetString(variablePtr->namePtr), nullptr, Rux_GetString(variablePtr->init),
                        RUX_NAMESPACE_ONLY | RUX_LEAVE_ERR_MSG) == nullptr) {
            result = RUX_ERROR;
            // Leaves the loop but not the function, since the call frame has to be popped on
            // failure too.
            break;
        }
    }
    Mivo_PopCallFrame(interp);
    return result;
}

// A script may delete the class while its body or type constructor runs;
// then nothing of the definition may touch its core class again.
bool ClassGone(MivoClass *classPtr) {
    return (classPtr->flags & (MIVO_CLASS_NS_TEARDOWN | MIVO_CLASS_IS_DELETED)) != 0;
}

// Takes the name as text and not the class, because the caller has already given up its hold and
// the record may be gone.
int ClassGoneError(Rux_Interp *interp, const char *name) {
    Rux_ResetResult(interp);
    Rux_AppendResult(interp, "class \"", name, "\" was deleted while it was being defined", nullptr);
    return RUX_ERROR;
}

} // namespace

extern "C" {

// Turns a variable into a common: it counts it, creates the real variable in the storage
// namespace, enters it in classCommons and then sets the initial value or array. The protection
// and array list must be final by now. A null initStr leaves the variable without a value.
int MivoInitClassCommon(Rux_Interp *interp, MivoClass *classPtr, MivoVariable *variablePtr, const char *initStr) {
    variablePtr->flags |= MIVO_COMMON;
    classPtr->numCommons++;
    std::string storage;
    // For a class ::shop::Book a public common lives in ::shop::Book, any other in
    // ::mivo::internal::variables::shop::Book. The namespace must already exist, as it is looked
    // up here and not created.
    if (variablePtr->protection != MIVO_PUBLIC) {
        storage = kVariablesNs;
    }
    storage += Rux_GetString(classPtr->fullNamePtr);
    Rux_Namespace *nsPtr = Rux_FindNamespace(interp, storage.c_str(), nullptr, 0);
    if (nsPtr == nullptr) {
        Rux_AppendResult(interp, "MIVO: cannot find common variables namespace", " for class \"",
                         Rux_GetString(classPtr->fullNamePtr), "\"", nullptr);
        return RUX_ERROR;
    }
    const char *name = Rux_GetString(variablePtr->namePtr);
    Rux_Var *varPtr = Rux_NewNamespaceVar(interp, nsPtr, name);
    int isNew = 0;
    Rux_HashEntry *hPtr = Rux_CreateHashEntry(&classPtr->classCommons, reinterpret_cast<const char *>(variablePtr), &isNew);
    if (isNew) {
        Rux_SetHashValue(hPtr, varPtr);
    } else {
        // The class already has a variable under this key, so the reference just obtained is not
        // needed and is given back.
        RuxLetGoVar(varPtr);
    }
    Rux_CallFrame frame;
    // The trace is set by the simple name, so the frame has to make the storage namespace the
    // current one.
    Mivo_PushCallFrame(interp, &frame, nsPtr, 0);
    // The trace's client data marks it as the extension's; nothing reads it.
    Rux_TraceVar2(interp, name, nullptr, RUX_VTRACE_UNSET, MivoTraceUnsetVar, variablePtr);
    Mivo_PopCallFrame(interp);
    Mivo_BuildVirtualTables(classPtr);
    std::string qualified = storage + "::" + name;
    if (initStr != nullptr &&
        Rux_SetVar2(interp, qualified.c_str(), nullptr, initStr, RUX_NAMESPACE_ONLY) == nullptr) {
        Rux_AppendResult(interp, "cannot initialize common variable \"", name, "\"", nullptr);
        return RUX_ERROR;
    }
    if (variablePtr->arrayInitPtr != nullptr) {
        // The list holds keys and values in turn: {a 1 b 2} sets a to 1 and b to 2. An odd count
        // such as {a 1 b} fails before anything is set. The list is read without an interpreter,
        // since one common message replaces whatever went wrong in detail.
        int count = 0;
        Rux_Obj **elements = nullptr;
        bool failed = Rux_ListObjGetElements(nullptr, variablePtr->arrayInitPtr, &count, &elements) != RUX_OK ||
                      count % 2 != 0;
        for (int i = 0; !failed && i < count; i += 2) {
            failed = Rux_SetVar2(interp, qualified.c_str(), Rux_GetString(elements[i]),
                                 Rux_GetString(elements[i + 1]), RUX_NAMESPACE_ONLY) == nullptr;
        }
        if (failed) {
            Rux_ResetResult(interp);
            Rux_AppendResult(interp, "cannot initialize common variable \"", name, "\"", nullptr);
            return RUX_ERROR;
        }
    }
    return RUX_OK;
}

// Looks for delegated functions whose component variable has no value and reports the first one
// found. MivoClassBaseCmd calls it without an object at the end of a type or widget adaptor
// definition.
int MivoCheckForInitializedComponents(Rux_Interp *interp, MivoClass *classPtr, MivoObject *objectPtr) {
    MivoObjectInfo *infoPtr = classPtr->infoPtr;
    Rux_CallFrame frame;
    Mivo_PushCallFrame(interp, &frame, classPtr->nsPtr, 0);
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&classPtr->delegatedFunctions, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        auto *recordPtr = static_cast<MivoDelegatedFunction *>(Rux_GetHashValue(hPtr));
        if (objectPtr == nullptr) {
            if (!(recordPtr->flags & MIVO_TYPE_METHOD)) {
                objectPtr = infoPtr->constructingObject;
                continue;
            }
        }
        MivoComponent *componentPtr = recordPtr->componentPtr;
        // A delegation made with just a "using" pattern has no component and so nothing to check.
        if (componentPtr == nullptr) {
            continue;
        }
        MivoVariable *variablePtr = componentPtr->variablePtr;
        std::string varName;
        // A shared component is looked for under the internal variables namespace, with the name
        // of the class that declared it. One that belongs to an object is looked for below the
        // object's own variables namespace.
        if (variablePtr->flags & MIVO_COMMON) {
            varName = std::string(kVariablesNs) + Rux_GetString(variablePtr->classPtr->fullNamePtr) + "::" +
                      Rux_GetString(variablePtr->namePtr);
        } else if (objectPtr != nullptr) {
            varName = std::string(Rux_GetString(objectPtr->varsNsNamePtr)) + Rux_GetString(variablePtr->fullNamePtr);
        }
        // An unset variable, an empty one and one whose place could not be worked out are treated
        // alike. A widget adaptor's mivo_hull is let through even when empty, since
        // MivoGenericClassCmd creates it with an empty value.
        const char *value = varName.empty() ? nullptr : Rux_GetVar2(interp, varName.c_str(), nullptr, 0);
        const bool hullAllowed = (classPtr->flags & MIVO_WIDGETADAPTOR) &&
                                 std::strcmp(Rux_GetString(componentPtr->namePtr), "mivo_hull") == 0;
        if ((value == nullptr || value[0] == '\0') && !hullAllowed) {
            // The frame is popped before the message is built, because this return bypasses the
            // pop at the end.
            Mivo_PopCallFrame(interp);
            Rux_ResetResult(interp);
            const bool typeMethod = (recordPtr->flags & MIVO_TYPE_METHOD) != 0;
            std::string message = Rux_GetString(classPtr->fullNamePtr);
            if (objectPtr != nullptr) {
                message += " ";
                message += Rux_GetString(objectPtr->fullNamePtr);
            }
            message += " delegates ";
            message += typeMethod ? "type" : "";
            message += "method \"";
            message += Rux_GetString(recordPtr->namePtr);
            message += "\" to undefined ";
            message += typeMethod ? "type" : "";
            message += "component \"";
            message += Rux_GetString(componentPtr->namePtr);
            message += "\"";
            Rux_AppendResult(interp, message.c_str(), nullptr);
            return RUX_ERROR;
        }
    }
    Mivo_PopCallFrame(interp);
    return RUX_OK;
}

// Makes a class from its name and body: it creates the record, runs the body with the class on the
// definition stack, installs methods and tables, runs the type constructor and checks the
// components. The first failing stage ends it, and all but a body error without a line delete the
// class's namespace if it still stands. The new class goes to classPtrPtr, which may be null.
int MivoClassBaseCmd(Rux_ClientData clientData, Rux_Interp *interp, int flags, int objc, Rux_Obj *const objv[],
                     MivoClass **classPtrPtr) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(clientData);
    if (classPtrPtr != nullptr) {
        *classPtrPtr = nullptr;
    }
    if (objc != 3) {
        Rux_WrongNumArgs(interp, 1, objv, "name { definition }");
        return RUX_ERROR;
    }
    const char *className = Rux_GetString(objv[1]);
    char line[400];
    Rux_Namespace *parserNs = Rux_FindNamespace(interp, kParserNs, nullptr, RUX_LEAVE_ERR_MSG);
    if (parserNs == nullptr) {
        snprintf(line, sizeof line, "\n    (while parsing class definition for \"%.100s\")", className);
        Rux_AddErrorInfo(interp, line);
        return RUX_ERROR;
    }
    // Tells Mivo_CreateClass which kind it is making, since the record has no flags yet. It is
    // cleared before the result is looked at, so a failed creation does not colour the next class.
    infoPtr->currClassFlags = flags;
    MivoClass *classPtr = nullptr;
    int result = Mivo_CreateClass(interp, className, infoPtr, &classPtr);
    infoPtr->currClassFlags = 0;
    if (result != RUX_OK) {
        return RUX_ERROR;
    }
    classPtr->flags = flags;
    // Keeps the record in memory while scripts run that may delete the class. Every return from
    // here on has to make the matching release, and the flags that ClassGone reads may be looked
    // at until then.
    Mivo_PreserveData(classPtr);
    if (Rux_Import(interp, classPtr->nsPtr, "::mivo::builtin::*", 1) != RUX_OK) {
        snprintf(line, sizeof line, "\n    (while installing built-in commands for class \"%.100s\")", className);
        Rux_AddErrorInfo(interp, line);
        Rux_DeleteNamespace(classPtr->nsPtr);
        Mivo_ReleaseData(classPtr);
        return RUX_ERROR;
    }

    // From here on body commands find this class through CurrentClass. A class defined inside the
    // body is pushed on top and popped again, after which commands of the outer body reach the
    // outer class once more.
    Mivo_PushStack(classPtr, &infoPtr->clsStack);
    Rux_CallFrame frame;
    Mivo_PushCallFrame(interp, &frame, parserNs, 0);
    // Set on the body's frame after it has been pushed, so that names in the body are resolved
    // through this class and the setting goes away with the frame.
    Mivo_SetCallFrameResolver(interp, classPtr->resolvePtr);
    result = Rux_EvalObjEx(interp, objv[2], 0);
    Mivo_PopCallFrame(interp);
    // Frame and stack are put back before the result is looked at. An entry left behind by a
    // failed body would make later body commands act on the wrong class.
    Mivo_PopStack(&infoPtr->clsStack);

    // Anything other than RUX_OK ends the definition, so a break, continue or return that escapes
    // from the body counts as a failure too.
    if (result != RUX_OK) {
        std::string errorLine;
        const bool haveLine = MivoErrorLineOption(interp, result, &errorLine);
        std::string text;
        if (haveLine) {
            snprintf(line, sizeof line, "\n    (class \"%.200s\" body line %s)", className, errorLine.c_str());
            text = line;
        } else {
            snprintf(line, sizeof line, "\n    error while parsing class \"%.200s\" body ", className);
            text = line;
            // The whole body goes into the error trace when no line is known. Its length has no
            // limit, which is why it is added to a string and not printed into the fixed buffer.
            text += Rux_GetString(objv[2]);
        }
        Rux_AddErrorInfo(interp, text.c_str());
        if (haveLine) {
            // Set before the namespace is deleted, so that whatever runs during the deletion can
            // tell a failed body from an ordinary delete. The namespace is left alone if the
            // script has already deleted the class.
            classPtr->flags |= MIVO_CLASS_BODY_FAILED;
            if (!ClassGone(classPtr)) {
                Rux_DeleteNamespace(classPtr->nsPtr);
            }
        }
        Mivo_ReleaseData(classPtr);
        return RUX_ERROR;
    }
    // The body may succeed and still have deleted its own class. That has to be caught before the
    // next steps, which use the class's namespace and its core class.
    if (ClassGone(classPtr)) {
        Mivo_ReleaseData(classPtr);
        return ClassGoneError(interp, className);
    }
    if (Mivo_InstallBiMethods(interp, classPtr) != RUX_OK) {
        Rux_DeleteNamespace(classPtr->nsPtr);
        Mivo_ReleaseData(classPtr);
        return RUX_ERROR;
    }
    // The tables are built after the built-in methods have joined the functions of the body, and
    // before each member is registered.
    Mivo_BuildVirtualTables(classPtr);
    if (RegisterMemberFunctions(interp, classPtr) != RUX_OK ||
        ((flags & (MIVO_TYPE | MIVO_WIDGETADAPTOR)) && SetTypeCommons(interp, classPtr) != RUX_OK)) {
        Rux_DeleteNamespace(classPtr->nsPtr);
        Mivo_ReleaseData(classPtr);
        return RUX_ERROR;
    }
    // Runs in the class's own namespace, with methods and commons ready for use. It comes before
    // the component check because it is the last chance for a type to give its components a value.
    if (classPtr->typeConstructor != nullptr) {
        Mivo_PushCallFrame(interp, &frame, classPtr->nsPtr, 0);
        result = Rux_EvalObjEx(interp, classPtr->typeConstructor, RUX_EVAL_DIRECT);
        Mivo_PopCallFrame(interp);
        // A constructor that succeeds but deletes the class still ends in an error. The namespace
        // is deleted here only if the class has not gone already.
        if (result != RUX_OK || ClassGone(classPtr)) {
            if (!ClassGone(classPtr)) {
                Rux_DeleteNamespace(classPtr->nsPtr);
            }
            Mivo_ReleaseData(classPtr);
            return RUX_ERROR;
        }
    }
    if ((flags & (MIVO_TYPE | MIVO_WIDGETADAPTOR)) &&
        MivoCheckForInitializedComponents(interp, classPtr, nullptr) != RUX_OK) {
        Rux_DeleteNamespace(classPtr->nsPtr);
        Mivo_ReleaseData(classPtr);
        return RUX_ERROR;
    }
    // Drops whatever the body or the type constructor left as a result; callers that want one set
    // it themselves.
    Rux_ResetResult(interp);
    if (classPtrPtr != nullptr) {
        *classPtrPtr = classPtr;
    }
    MivoAddClassesDictInfo(interp, classPtr);
    // The pointer handed out above carries no hold of its own. A caller that keeps it while
    // scripts may run has to take one.
    Mivo_ReleaseData(classPtr);
    return RUX_OK;
}

int Mivo_ClassCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    return MivoClassBaseCmd(clientData, interp, MIVO_CLASS, objc, objv, nullptr);
}

// Creates a class of a kind given by name. The kind is looked up in classTypes, whose values are
// the flag bits themselves stored as pointers, so an unknown name is refused before any class
// exists.
int MivoGenericClassCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(clientData);
    if (objc != 4) {
        Rux_AppendResult(interp, "usage: genericclass <classtype> <classname> ", "<body>", nullptr);
        return RUX_ERROR;
    }
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&infoPtr->classTypes, reinterpret_cast<const char *>(objv[1]));
    if (hPtr == nullptr) {
        Rux_AppendResult(interp, "genericclass bad classtype \"", Rux_GetString(objv[1]), "\"", nullptr);
        return RUX_ERROR;
    }
    int bit = static_cast<int>(reinterpret_cast<intptr_t>(Rux_GetHashValue(hPtr)));
    MivoClass *classPtr = nullptr;
    // Skipping one word makes the kind stand where the base function expects the command word, so
    // the class name and body land at indexes 1 and 2 and the count becomes 3.
    if (MivoClassBaseCmd(clientData, interp, bit, objc - 1, objv + 1, &classPtr) != RUX_OK) {
        return RUX_ERROR;
    }
    // A widget adaptor gets its hull component after the class is complete. The virtual tables
    // were built without it and have to be built again. If the body has already made a component
    // of that name, MivoCreateComponent returns that one.
    if (bit & MIVO_WIDGETADAPTOR) {
        Rux_Obj *hullPtr = Rux_NewStringObj("mivo_hull", -1);
        Rux_IncrRefCount(hullPtr);
        MivoComponent *componentPtr = nullptr;
        int result = MivoCreateComponent(interp, classPtr, hullPtr, MIVO_COMMON, &componentPtr);
        Rux_DecrRefCount(hullPtr);
        if (result != RUX_OK) {
            return RUX_ERROR;
        }
        classPtr->numVariables++;
        Mivo_BuildVirtualTables(classPtr);
    }
    Rux_SetObjResult(interp, classPtr->fullNamePtr);
    return RUX_OK;
}

// Runs when the last hold on the shared record is released. The objects go first, through their
// access commands, because their deletion still needs the tables and the types that are freed
// below.
void MivoDelObjectInfo(void *clientData) {
    auto *infoPtr = static_cast<MivoObjectInfo *>(clientData);
    Rux_HashSearch search;
    std::vector<MivoObject *> objects;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&infoPtr->objects, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        // The pointers are gathered first, so that no hash search is open on the table while
        // commands are being deleted and may change it.
        objects.push_back(static_cast<MivoObject *>(Rux_GetHashValue(hPtr)));
    }
    for (MivoObject *objectPtr : objects) {
        if (objectPtr->accessCmd != nullptr) {
            Rux_DeleteCommandFromToken(infoPtr->interp, objectPtr->accessCmd);
        }
    }
    Rux_HashTable *tables[] = {&infoPtr->objects, &infoPtr->objectCmds, &infoPtr->objectNames,
                               &infoPtr->classes, &infoPtr->nameClasses, &infoPtr->namespaceClasses,
                               &infoPtr->methodsByProc};
    for (Rux_HashTable *tablePtr : tables) {
        Rux_DeleteHashTable(tablePtr);
    }
    // The metadata types are the last: the objects and classes that carry
    // them are gone.
    Rux_HashSearch instanceSearch;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&infoPtr->instanceNames, &instanceSearch); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&instanceSearch)) {
        // The values of this table are objects, each with a reference that the table owns;
        // deleting the table alone would leave them behind.
        Rux_DecrRefCount(static_cast<Rux_Obj *>(Rux_GetHashValue(hPtr)));
    }
    Rux_DeleteHashTable(&infoPtr->instanceNames);
    Rux_DeleteHashTable(&infoPtr->instances);
    Rux_Free(reinterpret_cast<char *>(infoPtr->classMetaType));
    Rux_Free(reinterpret_cast<char *>(infoPtr->objectMetaType));
    Rux_Free(reinterpret_cast<char *>(infoPtr));
}

int Mivo_ParseInit(Rux_Interp *interp, MivoObjectInfo *infoPtr) {
    // Registered first, so that the record is freed by it however far the
    // set-up gets.
    Mivo_EventuallyFree(infoPtr, MivoDelObjectInfo);
    Rux_Namespace *parserNs = Rux_CreateNamespace(interp, kParserNs, infoPtr, Mivo_ReleaseData);
    if (parserNs == nullptr) {
        Rux_AppendResult(interp, " (cannot initialize mivo parser)", nullptr);
        return RUX_ERROR;
    }
    // The hold that belongs to the parser namespace, released when the namespace is deleted. The
    // body commands get the same pointer without a delete procedure, because they live in that
    // namespace and go with it.
    Mivo_PreserveData(infoPtr);
    for (const ParseCmdRow &row : kParseCmds) {
        std::string name = std::string(kParserNs) + "::" + row.name;
        Rux_CreateObjCommand(interp, name.c_str(), row.proc, infoPtr, nullptr);
    }
    for (const ProtectionRow &row : kProtectionCmds) {
        std::string name = std::string(kParserNs) + "::" + row.name;
        // The record belongs to its command and is freed through the command's delete procedure.
        // Its infoPtr is borrowed and covered by the hold of the namespace.
        auto *dataPtr = reinterpret_cast<ProtectionData *>(Rux_Alloc(sizeof(ProtectionData)));
        dataPtr->level = row.level;
        dataPtr->infoPtr = infoPtr;
        Rux_CreateObjCommand(interp, name.c_str(), Mivo_ClassProtectionCmd, dataPtr, FreeParserCommandData);
    }
    if (infoPtr->useOldResolvers) {
        MivoSetParserResolver(parserNs);
    }
    // One hold for each command that names Mivo_ReleaseData as its delete procedure, here and in
    // the loops below. The two must stay paired: a missing hold would free the shared record while
    // other commands still use it, and an extra one would keep it forever.
    Mivo_PreserveData(infoPtr);
    Rux_CreateObjCommand(interp, "::mivo::class", Mivo_ClassCmd, infoPtr, Mivo_ReleaseData);
    Rux_CreateObjCommand(interp, "::mivo::body", Mivo_BodyCmd, nullptr, nullptr);
    Rux_CreateObjCommand(interp, "::mivo::configbody", Mivo_ConfigBodyCmd, nullptr, nullptr);

    std::string ensemble;
    for (const PartRow &row : kEnsembleParts) {
        // A change of name starts a new ensemble: "::mivo::find" is created at its first row, and
        // the second row just adds a part to it.
        if (ensemble != row.ensemble) {
            ensemble = row.ensemble;
            if (Mivo_CreateEnsemble(interp, row.ensemble) != RUX_OK) {
                return RUX_ERROR;
            }
        }
        Rux_ClientData partData = row.withInfo ? infoPtr : nullptr;
        if (row.withInfo) {
            Mivo_PreserveData(infoPtr);
        }
        if (Mivo_AddEnsemblePart(interp, row.ensemble, row.part, row.usage, row.proc, partData,
                                 row.withInfo ? Mivo_ReleaseData : nullptr) != RUX_OK) {
            return RUX_ERROR;
        }
    }
    Rux_CreateObjCommand(interp, "::mivo::code", Mivo_CodeCmd, nullptr, nullptr);
    Rux_CreateObjCommand(interp, "::mivo::scope", Mivo_ScopeCmd, nullptr, nullptr);
    for (const ParseCmdRow &row : kClassKindCmds) {
        Mivo_PreserveData(infoPtr);
        Rux_CreateObjCommand(interp, row.name, row.proc, infoPtr, Mivo_ReleaseData);
    }
    for (const ParseCmdRow &row : kWidgetCmds) {
        Mivo_PreserveData(infoPtr);
        Rux_CreateObjCommand(interp, row.name, row.proc, infoPtr, Mivo_ReleaseData);
    }
    Mivo_PreserveData(infoPtr);
    Rux_CreateObjCommand(interp, "::mivo::internal::commands::genericclass", MivoGenericClassCmd, infoPtr,
                         Mivo_ReleaseData);
    // These act on finished objects and classes and sit outside the parser namespace, so each
    // command has its own hold on the shared record.
    for (const ParseCmdRow &row : kPerObjectCmds) {
        Mivo_PreserveData(infoPtr);
        Rux_CreateObjCommand(interp, row.name, row.proc, infoPtr, Mivo_ReleaseData);
    }
    return RUX_OK;
}

} // extern "C"
