// childinterp.cpp - child interpreters, safe interpreters and aliases.
//
// Interpreters form a tree: each child is named in its parent's child table
// and represented there by a command of its own name, whose deletion deletes
// the child.  An alias is a command in one interpreter that forwards its
// words, after a fixed prefix, to a command of another (or the same) one;
// every interpreter keeps the aliases that target it, so that they go when
// it goes.
//
// In the C interface's names (Rux_CreateSlave, Rux_GetSlave, Rux_GetMaster),
// and in the names here made from them, Slave means child and Master parent.
#include "interp/interpInt.h"

#include <cstring>
#include <string>
#include <vector>

// ParentSide needs just a pointer to this type; its definition follows the types that hold such
// pointers.
struct AliasTarget;

// The parent side of an interpreter: its children and the aliases anywhere
// whose target command lives in it.
struct ParentSide {
    Rux_HashTable childTable; // child name -> the child's ChildSide
    // Head of a doubly linked list, newest alias first, null when nothing targets this
    // interpreter. InterpInfoDeleteProc empties it when the interpreter goes.
    AliasTarget *aliasTargets;
};

// The child side: where the interpreter hangs in the tree, and the aliases
// defined in it.
struct ChildSide {
    Rux_Interp *parentInterp;  // null for an interpreter the host made
    // Kept as a pointer so that the entry can be removed without looking up the name; set to null
    // once removed, so that it is removed once.
    Rux_HashEntry *childEntry; // its entry in the parent's childTable
    Rux_Interp *selfInterp;    // null while it is deleted from inside
    Rux_Command *childCommand; // its command in the parent, or null
    // The keys are tokens, not current command names: an alias renamed later is still found here
    // under the token AliasCreate gave it.
    Rux_HashTable aliasTable;  // alias token -> Alias
};

// Both sides sit in one block, allocated by RuxInterpInit and freed by InterpInfoDeleteProc. The
// parent's childTable stores the address of the child member, so the block must not move, and the
// entry must be gone before the block is freed.
struct InterpInfo {
    ParentSide parent;
    ChildSide child;
};

namespace {

// One alias, owned by its command: it is the client data of that command and is freed by
// AliasObjCmdDeleteProc. It holds one reference to the token and one to each prefix word.
struct Alias {
    // The alias's key in aliasTable. It can differ from the name asked for when AliasCreate had to
    // put "::" in front.
    Rux_Obj *aliasToken;
    // Not held by a reference: deleting the target interpreter deletes the alias through
    // aliasTargets, so the pointer does not outlive what it points to.
    Rux_Interp *targetInterp;
    Rux_Command *aliasCommand;
    // Null until AliasCreate has found a free token.
    Rux_HashEntry *aliasEntry;
    // The alias's node in the target's list, so that unlinking takes no search; null until linked.
    AliasTarget *targetLink;
    // At least 1, since the target command's name counts as the first prefix word.
    int prefixCount;
    Rux_Obj *prefixWords[1]; // prefixCount of them, allocated with the record
};

} // namespace

// A node in the list of the interpreter an alias points to. It tells that interpreter which
// command to delete, and where, when it goes itself. The alias frees it along with its own record.
struct AliasTarget {
    Rux_Command *aliasCommand;
    Rux_Interp *aliasInterp;
    // Null for the first node, which tells AliasObjCmdDeleteProc to move the list's head instead
    // of a neighbour's link.
    AliasTarget *prev;
    AliasTarget *next;
};

namespace {

// Null once the interpreter's deletion has come this far.
InterpInfo *Info(Rux_Interp *interp) { return RuxAsInterp(interp)->childInterpInfo; }

// Judged by the string form, so an empty list counts as well. The alias subcommands use it to
// recognise the empty word that asks for deletion.
bool IsEmptyWord(Rux_Obj *objPtr) {
    int length;
    Rux_GetStringFromObj(objPtr, &length);
    return length == 0;
}

// Gives the refusals of this area one common error code, whatever the message, and returns the
// code for the caller to pass on.
int Unsafe(Rux_Interp *interp, std::string_view message) {
    return RuxRaise(interp, {message}, {"RUX", "OPERATION", "INTERP", "UNSAFE"});
}

// ------------------------------------------------------------- the tree

// The interpreter a path of child names leads to from interp, or null with
// the error left in interp.
Rux_Interp *GetInterp(Rux_Interp *interp, Rux_Obj *pathPtr) {
    int objc;
    Rux_Obj **objv;
    if (Rux_ListObjGetElements(interp, pathPtr, &objc, &objv) != RUX_OK) {
        return nullptr;
    }
    // The walk starts at interp itself, so an empty path leads to interp. The path "a b" goes to
    // child a of interp, then to child b of a.
    Rux_Interp *searchInterp = interp;
    for (int i = 0; i < objc && searchInterp != nullptr; i++) {
        // An interpreter whose deletion has already dropped its record has no children to look in,
        // and counts as not found.
        InterpInfo *infoPtr = Info(searchInterp);
        Rux_HashEntry *hPtr =
            infoPtr != nullptr
                ? Rux_FindHashEntry(&infoPtr->parent.childTable, Rux_GetString(objv[i]))
                : nullptr;
        // selfInterp is null while a child is being deleted from inside, so such a child cannot be
        // reached although its entry may still be there.
        searchInterp = hPtr != nullptr
                           ? static_cast<ChildSide *>(Rux_GetHashValue(hPtr))->selfInterp
                           : nullptr;
    }
    if (searchInterp == nullptr) {
        const char *path = Rux_GetString(pathPtr);
        // The message names the whole path, not the step that failed.
        RuxRaise(interp, {"could not find interpreter \"", path, "\""},
                 {"RUX", "LOOKUP", "INTERP", path});
    }
    return searchInterp;
}

// The interpreter of an optional path word: objv[index] when there, else
// interp itself.
Rux_Interp *OptionalInterp(Rux_Interp *interp, int objc, Rux_Obj *const objv[], int index) {
    // Null means the path led nowhere and the error is in interp, so callers must test the result.
    return objc > index ? GetInterp(interp, objv[index]) : interp;
}

// -------------------------------------------------------------- aliases

int AliasObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
int AliasNRCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);
void AliasObjCmdDeleteProc(Rux_ClientData clientData);

// Looks up by token and returns null, without a message, when there is none. The interpreter's
// record must still exist, since it is used without a test.
Alias *FindAlias(Rux_Interp *aliasInterp, const char *token) {
    Rux_HashEntry *hPtr = Rux_FindHashEntry(&Info(aliasInterp)->child.aliasTable, token);
    return hPtr != nullptr ? static_cast<Alias *>(Rux_GetHashValue(hPtr)) : nullptr;
}

// Makes an alias named namePtr in aliasInterp for the command targetNamePtr
// (with extra words) of targetInterp; errors go to interp.
int AliasCreate(Rux_Interp *interp, Rux_Interp *aliasInterp, Rux_Interp *targetInterp,
                Rux_Obj *namePtr, Rux_Obj *targetNamePtr, int objc, Rux_Obj *const objv[]) {
    // Checked before anything is allocated or counted, so a refusal has nothing to undo.
    if (RuxCheckText(interp, namePtr) != RUX_OK) {
        return RUX_ERROR;
    }
    // The target's name plus the extra words. For "interp alias {} p {} puts -nonewline" objc is 1
    // here and prefixCount is 2.
    const int prefixCount = objc + 1;
    // The record already has room for one prefix word, so space for prefixCount - 1 more is added:
    // two extra pointers for three words.
    auto *aliasPtr = reinterpret_cast<Alias *>(Rux_Alloc(static_cast<unsigned>(
        sizeof(Alias) + sizeof(Rux_Obj *) * static_cast<size_t>(prefixCount - 1))));
    aliasPtr->aliasToken = namePtr;
    Rux_IncrRefCount(namePtr);
    aliasPtr->targetInterp = targetInterp;
    // Null here means "not linked yet"; the delete procedure tests both fields before it unlinks
    // anything.
    aliasPtr->aliasEntry = nullptr;
    aliasPtr->targetLink = nullptr;
    aliasPtr->prefixCount = prefixCount;
    aliasPtr->prefixWords[0] = targetNamePtr;
    for (int i = 0; i < objc; i++) {
        aliasPtr->prefixWords[i + 1] = objv[i];
    }
    // The token and the first prefix word may be the same object, as for the clock alias in
    // SlaveCreate. It is then counted twice and released twice.
    for (int i = 0; i < prefixCount; i++) {
        Rux_IncrRefCount(aliasPtr->prefixWords[i]);
    }

    // These holds keep the memory of both interpreters until the releases on either way out,
    // whatever deletions the creation of the command sets off.
    Rux_Preserve(aliasInterp);
    Rux_Preserve(targetInterp);
    const char *name = Rux_GetString(namePtr);
    if (aliasInterp == targetInterp) {
        // AliasNRCmd evaluates in the interpreter it is called in, so it is offered just when
        // alias and target share one. Between two interpreters AliasObjCmd must evaluate in the
        // other and carry the result back.
        aliasPtr->aliasCommand = Rux_NRCreateCommand(aliasInterp, name, AliasObjCmd, AliasNRCmd,
                                                     aliasPtr, AliasObjCmdDeleteProc);
    } else {
        aliasPtr->aliasCommand =
            Rux_CreateObjCommand(aliasInterp, name, AliasObjCmd, aliasPtr, AliasObjCmdDeleteProc);
    }

    // The check comes after the creation because it compares command tokens and looks targets up
    // by name: the new command must be in place to be met. With a pointing to b, defining b for a
    // finds a first and then b itself.
    if (RuxPreventAliasLoop(interp, aliasInterp, aliasPtr->aliasCommand) != RUX_OK) {
        // The command goes without its delete procedure: nothing is linked
        // to it yet.
        Command *cmdPtr = aliasPtr->aliasCommand;
        cmdPtr->objectProcData = nullptr;
        cmdPtr->deleteProc = nullptr;
        cmdPtr->deleteData = nullptr;
        Rux_DeleteCommandFromToken(aliasInterp, cmdPtr);
        // With the delete procedure disabled, the references and the record are released by hand.
        // What is taken above must be given back here as well as in AliasObjCmdDeleteProc.
        for (int i = 0; i < prefixCount; i++) {
            Rux_DecrRefCount(aliasPtr->prefixWords[i]);
        }
        Rux_DecrRefCount(aliasPtr->aliasToken);
        Rux_Free(reinterpret_cast<char *>(aliasPtr));
        Rux_Release(targetInterp);
        Rux_Release(aliasInterp);
        return RUX_ERROR;
    }

    // A token taken by an alias renamed meanwhile gets "::" in front until
    // it is unique.
    Rux_HashTable *tablePtr = &Info(aliasInterp)->child.aliasTable;
    // If an alias made as "a" was renamed "b", it still holds the token "a". A new alias "a" then
    // tries "::a", and "::::a" if that is taken too.
    for (;;) {
        int isNew;
        // Without isNew the entry belongs to another alias, and its value must be left alone.
        Rux_HashEntry *hPtr =
            Rux_CreateHashEntry(tablePtr, Rux_GetString(aliasPtr->aliasToken), &isNew);
        if (isNew) {
            aliasPtr->aliasEntry = hPtr;
            Rux_SetHashValue(hPtr, aliasPtr);
            break;
        }
        // The new token is built from the old one before the old one is released, as the alias may
        // hold its last reference.
        Rux_Obj *newToken = Rux_NewStringObj("::", 2);
        Rux_AppendObjToObj(newToken, aliasPtr->aliasToken);
        Rux_IncrRefCount(newToken);
        Rux_DecrRefCount(aliasPtr->aliasToken);
        aliasPtr->aliasToken = newToken;
    }

    // Linked at the head of the target's list, after the last step that can fail, so no error path
    // has to unlink it.
    auto *targetPtr = reinterpret_cast<AliasTarget *>(Rux_Alloc(sizeof(AliasTarget)));
    targetPtr->aliasCommand = aliasPtr->aliasCommand;
    targetPtr->aliasInterp = aliasInterp;
    ParentSide &targetSide = Info(targetInterp)->parent;
    targetPtr->prev = nullptr;
    targetPtr->next = targetSide.aliasTargets;
    if (targetSide.aliasTargets != nullptr) {
        targetSide.aliasTargets->prev = targetPtr;
    }
    targetSide.aliasTargets = targetPtr;
    aliasPtr->targetLink = targetPtr;

    // The result is the token, which need not be the name asked for. Later calls to describe or
    // delete the alias must use it.
    Rux_SetObjResult(interp, aliasPtr->aliasToken);
    Rux_Release(targetInterp);
    Rux_Release(aliasInterp);
    return RUX_OK;
}

// Finds the alias by token but deletes it by command handle, so a rename since does not matter.
// The record, its table entry and its link go in the command's delete procedure, after which
// aliasPtr must not be used.
int AliasDelete(Rux_Interp *interp, Rux_Interp *aliasInterp, Rux_Obj *namePtr) {
    const char *name = Rux_GetString(namePtr);
    Alias *aliasPtr = FindAlias(aliasInterp, name);
    if (aliasPtr == nullptr) {
        return RuxRaise(interp, {"alias \"", name, "\" not found"},
                        {"RUX", "LOOKUP", "ALIAS", name});
    }
    Rux_DeleteCommandFromToken(aliasInterp, aliasPtr->aliasCommand);
    return RUX_OK;
}

// Answers with the target's name and the fixed words, without the target's path. An unknown alias
// is no error: the result is left as it was and RUX_OK is returned.
int AliasDescribe(Rux_Interp *interp, Rux_Interp *aliasInterp, Rux_Obj *namePtr) {
    Alias *aliasPtr = FindAlias(aliasInterp, Rux_GetString(namePtr));
    if (aliasPtr != nullptr) {
        Rux_SetObjResult(interp, Rux_NewListObj(aliasPtr->prefixCount, aliasPtr->prefixWords));
    }
    return RUX_OK;
}

// Lists tokens, in the order of the hash table; a renamed alias appears under its token and not
// under its present name.
int AliasList(Rux_Interp *interp, Rux_Interp *aliasInterp) {
    Rux_Obj *listPtr = Rux_NewObj();
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(&Info(aliasInterp)->child.aliasTable, &search);
         hPtr != nullptr; hPtr = Rux_NextHashEntry(&search)) {
        Rux_ListObjAppendElement(nullptr, listPtr,
                                 static_cast<Alias *>(Rux_GetHashValue(hPtr))->aliasToken);
    }
    Rux_SetObjResult(interp, listPtr);
    return RUX_OK;
}

// The prefix words, then the call's words after the first; false when the
// words would not fit an int count.
class AliasWords {
  public:
    // The call's first word, the alias's own name, is replaced by the prefix, hence the minus one.
    // A prefix "puts -nonewline" and a call "p hi" make 2 + 2 - 1 = 3 words: "puts -nonewline hi".
    AliasWords(Rux_Interp *interp, const Alias *aliasPtr, int objc, Rux_Obj *const objv[])
        : interp_(interp), count_(aliasPtr->prefixCount + objc - 1) {
        // Up to ten words fit in the object itself; an eleventh sends the array to the
        // interpreter's stack allocator. Such memory goes back in stack order, so objects of this
        // class belong in a local scope.
        words_ = count_ <= kLocal ? local_
                                  : static_cast<Rux_Obj **>(RuxStackAlloc(
                                        interp, static_cast<int>(sizeof(Rux_Obj *)) * count_));
        memcpy(words_, aliasPtr->prefixWords,
               sizeof(Rux_Obj *) * static_cast<size_t>(aliasPtr->prefixCount));
        memcpy(words_ + aliasPtr->prefixCount, objv + 1,
               sizeof(Rux_Obj *) * static_cast<size_t>(objc - 1));
        // The target may delete the alias while it runs, which drops the record's references to
        // the prefix words. These references keep the words alive until the call is over.
        for (int i = 0; i < count_; i++) {
            Rux_IncrRefCount(words_[i]);
        }
    }
    ~AliasWords() {
        for (int i = 0; i < count_; i++) {
            Rux_DecrRefCount(words_[i]);
        }
        // The array came from the stack allocator exactly when it is not the member array.
        if (words_ != local_) {
            RuxStackFree(interp_, words_);
        }
    }
    // A copy would release the words a second time, and its pointer would still lead to the first
    // object's array.
    AliasWords(const AliasWords &) = delete;
    AliasWords &operator=(const AliasWords &) = delete;
    int Count() const { return count_; }
    Rux_Obj **Words() const { return words_; }

  private:
    static constexpr int kLocal = 10;
    Rux_Interp *interp_;
    int count_;
    Rux_Obj **words_;
    Rux_Obj *local_[kLocal];
};

// Runs the alias by a nested evaluation in the target interpreter. RuxPreventAliasLoop recognises
// an alias by this procedure, so it must stay the object procedure of both kinds of alias command.
int AliasObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *aliasPtr = static_cast<Alias *>(clientData);
    // Read out before the evaluation, which may delete the alias and free its record. After
    // Rux_EvalObjv aliasPtr is not touched again.
    Rux_Interp *targetInterp = aliasPtr->targetInterp;
    AliasWords words(interp, aliasPtr, objc, objv);
    Rux_ResetResult(targetInterp);

    // Errors of the target speak of the alias, as typed.
    const int isRoot = RuxInitRewriteEnsemble(targetInterp, 1, aliasPtr->prefixCount, objv);
    const bool other = targetInterp != interp;
    if (other) {
        // The evaluated command may delete the target interpreter, whose result is still needed
        // below.
        Rux_Preserve(targetInterp);
    }
    const int result = Rux_EvalObjv(targetInterp, words.Count(), words.Words(), RUX_EVAL_INVOKE);
    // Hands back the value the matching call above returned, so that the set-up and the reset stay
    // paired.
    RuxResetRewriteEnsemble(targetInterp, isRoot);
    if (other) {
        // The result is moved before the release, which may give up the last hold on the target.
        // Within one interpreter it is already in place.
        Rux_TransferResult(targetInterp, result, interp);
        Rux_Release(targetInterp);
    }
    return result;
}

// Within one interpreter the target runs on the callback stack.
int AliasNRCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *aliasPtr = static_cast<Alias *>(clientData);
    // The words go into a list object rather than an array on this stack frame, because the
    // evaluation may go on after this procedure has returned.
    Rux_Obj *listPtr = Rux_NewListObj(aliasPtr->prefixCount, aliasPtr->prefixWords);
    for (int i = 1; i < objc; i++) {
        Rux_ListObjAppendElement(nullptr, listPtr, objv[i]);
    }
    // The clearing callback is pushed before the evaluation, so on the callback stack it lies
    // beneath it and runs once the target is done.
    if (RuxInitRewriteEnsemble(interp, 1, aliasPtr->prefixCount, objv)) {
        Rux_NRAddCallback(interp, RuxClearRootEnsemble, nullptr, nullptr, nullptr, nullptr);
    }
    RuxAsInterp(interp)->evalFlags |= EVAL_REDIRECTED;
    return Rux_NREvalObj(interp, listPtr, RUX_EVAL_INVOKE);
}

// The normal end of an alias, whether AliasDelete, the deletion of its target or some other
// removal of the command brought it about. It gives back what AliasCreate took: references, table
// entry, link and record.
void AliasObjCmdDeleteProc(Rux_ClientData clientData) {
    auto *aliasPtr = static_cast<Alias *>(clientData);
    Rux_DecrRefCount(aliasPtr->aliasToken);
    for (int i = 0; i < aliasPtr->prefixCount; i++) {
        Rux_DecrRefCount(aliasPtr->prefixWords[i]);
    }
    if (aliasPtr->aliasEntry != nullptr) {
        // Removed through the stored entry; the token was released above and is not read again.
        Rux_DeleteHashEntry(aliasPtr->aliasEntry);
    }
    // Without a predecessor the node is the head, and the head lives in the target's record. That
    // record must therefore still be reachable, which is why InterpInfoDeleteProc empties the list
    // before it clears childInterpInfo.
    if (AliasTarget *targetPtr = aliasPtr->targetLink) {
        if (targetPtr->prev != nullptr) {
            targetPtr->prev->next = targetPtr->next;
        } else {
            Info(aliasPtr->targetInterp)->parent.aliasTargets = targetPtr->next;
        }
        if (targetPtr->next != nullptr) {
            targetPtr->next->prev = targetPtr->prev;
        }
        Rux_Free(reinterpret_cast<char *>(targetPtr));
    }
    Rux_Free(reinterpret_cast<char *>(aliasPtr));
}

// ------------------------------------------------------------- children

int SlaveObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]);

// Reached in two ways. When the command is deleted first, this deletes the interpreter. When the
// interpreter is being deleted directly, InterpInfoDeleteProc has set selfInterp to null and calls
// this just to undo the parent's side.
void SlaveObjCmdDeleteProc(Rux_ClientData clientData) {
    auto *childInterp = static_cast<Rux_Interp *>(clientData);
    ChildSide &side = Info(childInterp)->child;
    // The entry goes before the interpreter does, so that no path leads to a child under deletion.
    // The parent's own teardown also panics if an entry is left.
    if (side.childEntry != nullptr) {
        Rux_DeleteHashEntry(side.childEntry);
        side.childEntry = nullptr;
    }
    // Cleared before the interpreter is deleted, so that InterpInfoDeleteProc does not delete this
    // command once more.
    side.childCommand = nullptr;
    if (side.selfInterp != nullptr) {
        Rux_DeleteInterp(childInterp);
    }
}

// Creates the child that the last name of the path stands for, under the interpreter that the
// names before it lead to. Returns null with the error in interp, which need not be the parent.
Rux_Interp *SlaveCreate(Rux_Interp *interp, Rux_Obj *pathPtr, int safe) {
    int objc;
    Rux_Obj **objv;
    if (Rux_ListObjGetElements(interp, pathPtr, &objc, &objv) != RUX_OK) {
        return nullptr;
    }
    Rux_Interp *parentInterp = interp;
    const char *name = Rux_GetString(pathPtr);
    // For the path "a b c" the parent is looked up as "a b" and the child is named "c".
    if (objc >= 2) {
        Rux_Obj *parentPathPtr = Rux_NewListObj(objc - 1, objv);
        Rux_IncrRefCount(parentPathPtr);
        parentInterp = GetInterp(interp, parentPathPtr);
        Rux_DecrRefCount(parentPathPtr);
        if (parentInterp == nullptr) {
            return nullptr;
        }
        // Borrowed from the path, so the caller must hold pathPtr until this returns.
        name = Rux_GetString(objv[objc - 1]);
    }
    // A safe parent makes its children safe whatever was asked for; the request can tighten this
    // but not loosen it.
    if (!safe) {
        safe = Rux_IsSafe(parentInterp);
    }

    // Creating the entry tests the name and reserves it in one step, before an interpreter has
    // been made that would have to be thrown away.
    int isNew;
    Rux_HashEntry *hPtr = Rux_CreateHashEntry(&Info(parentInterp)->parent.childTable, name, &isNew);
    if (!isNew) {
        RuxSetResultPieces(interp, {"interpreter named \"", name, "\" already exists, cannot create"});
        return nullptr;
    }

    Rux_Interp *childInterp = Rux_CreateInterp();
    ChildSide &side = Info(childInterp)->child;
    // With its place in the tree recorded, the child can be given up below by Rux_DeleteInterp
    // alone: its teardown removes the command in the parent, and with that the entry.
    side.parentInterp = parentInterp;
    side.childEntry = hPtr;
    side.selfInterp = childInterp;
    side.childCommand =
        Rux_CreateObjCommand(parentInterp, name, SlaveObjCmd, childInterp, SlaveObjCmdDeleteProc);
    // The value points into the child's own record. It stays valid because SlaveObjCmdDeleteProc
    // removes the entry before InterpInfoDeleteProc frees that record.
    Rux_SetHashValue(hPtr, &side);

    Rux_SetVar2Ex(childInterp, "rux_interactive", nullptr, Rux_NewStringObj("0", 1),
                  RUX_GLOBAL_ONLY);
    // Copied once: a later change of the parent's limit does not reach the child.
    RuxAsInterp(childInterp)->nestingLimit = RuxAsInterp(parentInterp)->nestingLimit;

    // A safe child is stripped and does not go through Rux_Init; any other child must get through
    // Rux_Init to be kept.
    if (safe) {
        Rux_MakeSafe(childInterp);
    } else if (Rux_Init(childInterp) != RUX_OK) {
        // The message is moved to the calling interpreter first, since it would go with the child.
        Rux_TransferResult(childInterp, RUX_ERROR, interp);
        Rux_DeleteInterp(childInterp);
        return nullptr;
    }
    // Taken over after the set-up, so that the set-up does not run under the inherited limits.
    InheritLimitsFromMaster(childInterp, parentInterp);
    if (safe) {
        // In a safe child clock is an alias for the parent's clock. The one object serves as alias
        // name and target name; the reference held here is separate from those AliasCreate takes.
        Rux_Obj *clockPtr = Rux_NewStringObj("clock", 5);
        Rux_IncrRefCount(clockPtr);
        const int code =
            AliasCreate(childInterp, childInterp, parentInterp, clockPtr, clockPtr, 0, nullptr);
        Rux_DecrRefCount(clockPtr);
        if (code != RUX_OK) {
            Rux_TransferResult(childInterp, RUX_ERROR, interp);
            Rux_DeleteInterp(childInterp);
            return nullptr;
        }
        // AliasCreate left the alias's token as the child's result.
        Rux_ResetResult(childInterp);
    }
    return childInterp;
}

// Evaluates the script words in the child; its result and code come back.
int SlaveEval(Rux_Interp *interp, Rux_Interp *childInterp, int objc, Rux_Obj *const objv[]) {
    // A single word is not joined with anything, so there is no size to check.
    if (objc > 1 && RuxCheckConcatSize(interp, objc, objv) != RUX_OK) {
        return RUX_ERROR;
    }
    // Flags of 0 mean clearing. This concerns the interpreters below the child, not the child
    // itself, and without force just those at nesting level 0.
    RuxSetSlaveCancelFlags(childInterp, 0, 0);
    // The script may delete the child it runs in, and the result is fetched from it afterwards.
    Rux_Preserve(childInterp);
    Rux_AllowExceptions(childInterp);
    int result;
    // A lone word is evaluated as the object it is, together with the frame and word number
    // RuxArgumentGet supplies for it. Joining words makes a new value for which there is no such
    // place.
    if (objc == 1) {
        CommandFrame *invoker = nullptr;
        int word = 0;
        RuxArgumentGet(interp, objv[0], &invoker, &word);
        result = RuxEvalObjEx(childInterp, objv[0], 0, invoker, word);
    } else {
        // The words "set" and "x 1" become the one script "set x 1".
        Rux_Obj *scriptPtr = Rux_ConcatObj(objc, objv);
        Rux_IncrRefCount(scriptPtr);
        result = Rux_EvalObjEx(childInterp, scriptPtr, 0);
        Rux_DecrRefCount(scriptPtr);
    }
    Rux_TransferResult(childInterp, result, interp);
    Rux_Release(childInterp);
    return result;
}

// Exposes or hides a command of the child: the first word names it, the
// second (default: the same) the name it takes.
int SlaveHideOrExpose(Rux_Interp *interp, Rux_Interp *childInterp, int objc,
                      Rux_Obj *const objv[], std::string_view refusal,
                      int (*move)(Rux_Interp *, const char *, const char *)) {
    // It is the calling interpreter that must not be safe. A safe interpreter may not do this even
    // to its own children.
    if (Rux_IsSafe(interp)) {
        return Unsafe(interp, refusal);
    }
    const char *fromName = Rux_GetString(objv[0]);
    const char *toName = objc > 1 ? Rux_GetString(objv[1]) : fromName;
    if (move(childInterp, fromName, toName) != RUX_OK) {
        // The move was made in the child, so its message is fetched from there.
        Rux_TransferResult(childInterp, RUX_ERROR, interp);
        return RUX_ERROR;
    }
    return RUX_OK;
}

// objv starts at the command's name. That is word 3 of "interp expose path name" and word 2 of the
// child's own "expose name", so both dispatchers can call this.
int SlaveExpose(Rux_Interp *interp, Rux_Interp *childInterp, int objc, Rux_Obj *const objv[]) {
    return SlaveHideOrExpose(interp, childInterp, objc, objv,
                             "permission denied: safe interpreter cannot expose commands",
                             Rux_ExposeCommand);
}

int SlaveHide(Rux_Interp *interp, Rux_Interp *childInterp, int objc, Rux_Obj *const objv[]) {
    return SlaveHideOrExpose(interp, childInterp, objc, objv,
                             "permission denied: safe interpreter cannot hide commands",
                             Rux_HideCommand);
}

// Reads the child's table and leaves the list in the caller. Without a table there is nothing
// hidden, and the list is empty.
int SlaveHidden(Rux_Interp *interp, Rux_Interp *childInterp) {
    Rux_Obj *listPtr = Rux_NewObj();
    if (Rux_HashTable *tablePtr = RuxAsInterp(childInterp)->hiddenCommands) {
        Rux_HashSearch search;
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(tablePtr, &search); hPtr != nullptr;
             hPtr = Rux_NextHashEntry(&search)) {
            Rux_ListObjAppendElement(
                nullptr, listPtr,
                Rux_NewStringObj(static_cast<const char *>(Rux_GetHashKey(tablePtr, hPtr)), -1));
        }
    }
    Rux_SetObjResult(interp, listPtr);
    return RUX_OK;
}

// objv: the whole command, whose options start at first; usage follows its
// first two words in the wrong # args message.
int SlaveInvokeHidden(Rux_Interp *interp, Rux_Interp *childInterp, int first, int allc,
                      Rux_Obj *const allv[], const char *usage) {
    // Refused before the options are read, so a safe caller gets this message even for a malformed
    // call.
    if (Rux_IsSafe(interp)) {
        return Unsafe(interp, "not allowed to invoke hidden commands from safe interpreter");
    }
    static const char *const options[] = {"-global", "-namespace", "--", nullptr};
    // The options start at word 3 for "interp invokehidden" and at word 2 for the child's own
    // command; from here on i counts from there.
    const int objc = allc - first;
    Rux_Obj *const *objv = allv + first;
    const char *namespaceName = nullptr;
    int i = 0;
    // Options end at the first word without a leading dash, or after "--". In "-global -- -x" the
    // first word selects "::", the second ends the options, and "-x" is the command.
    for (; i < objc && Rux_GetString(objv[i])[0] == '-'; i++) {
        int index;
        if (Rux_GetIndexFromObj(interp, objv[i], options, "option", 0, &index) != RUX_OK) {
            return RUX_ERROR;
        }
        if (index == 0) {
            // -global is the namespace "::"; when both options are given, the later one counts.
            namespaceName = "::";
        } else if (index == 1) {
            // -namespace without a value: i is put at the end so that the test below reports the
            // wrong number of words.
            if (i + 1 == objc) {
                i = objc;
                break;
            }
            namespaceName = Rux_GetString(objv[++i]);
        } else {
            i++;
            break;
        }
    }
    // Options without a command after them end here too. The first two words of the whole command
    // lead the message, which is why allv is passed.
    if (i >= objc) {
        return RuxWrongArgs(interp, 2, allv, usage);
    }

    // The hidden command may delete the child, so it is held until its result has been fetched.
    Rux_Preserve(childInterp);
    Rux_AllowExceptions(childInterp);
    int result;
    if (namespaceName != nullptr) {
        Rux_Namespace *nsPtr =
            Rux_FindNamespace(childInterp, namespaceName, nullptr, RUX_GLOBAL_ONLY);
        // A namespace that does not exist yet is created. If that fails, the error takes the same
        // way back to the caller as a failed command.
        if (nsPtr == nullptr) {
            nsPtr = Rux_CreateNamespace(childInterp, namespaceName, nullptr, nullptr);
        }
        result = nsPtr == nullptr ? RUX_ERROR
                                  : RuxObjInvokeNamespace(childInterp, objc - i, objv + i, nsPtr,
                                                          RUX_INVOKE_HIDDEN);
    } else {
        result = RuxObjInvoke(childInterp, objc - i, objv + i, RUX_INVOKE_HIDDEN);
    }
    Rux_TransferResult(childInterp, result, interp);
    Rux_Release(childInterp);
    return result;
}

int SlaveMarkTrusted(Rux_Interp *interp, Rux_Interp *childInterp) {
    if (Rux_IsSafe(interp)) {
        return Unsafe(interp, "permission denied: safe interpreter cannot mark trusted");
    }
    // Just the flag changes. Commands that were hidden or deleted, variables that were unset and
    // aliases made for the safe interpreter stay as Rux_MakeSafe left them.
    RuxAsInterp(childInterp)->flags &= ~INTERP_IS_SAFE;
    return RUX_OK;
}

int SlaveDebugCmd(Rux_Interp *interp, Rux_Interp *childInterp, int objc, Rux_Obj *const objv[]) {
    static const char *const options[] = {"-frame", nullptr};
    Interp *childPtr = RuxAsInterp(childInterp);
    // Without words the answer is a list of option and value. With "-frame" alone it is the value,
    // and with a further word the value after the change.
    if (objc == 0) {
        Rux_Obj *listPtr = Rux_NewObj();
        Rux_ListObjAppendElement(nullptr, listPtr, Rux_NewStringObj("-frame", 6));
        Rux_ListObjAppendElement(nullptr, listPtr,
                                 Rux_NewBooleanObj((childPtr->flags & INTERP_DEBUG_FRAME) != 0));
        Rux_SetObjResult(interp, listPtr);
        return RUX_OK;
    }
    int index;
    if (Rux_GetIndexFromObj(interp, objv[0], options, "debug option", 0, &index) != RUX_OK) {
        return RUX_ERROR;
    }
    if (objc > 1) {
        int value;
        if (Rux_GetBooleanFromObj(interp, objv[1], &value) != RUX_OK) {
            return RUX_ERROR;
        }
        // Once on, frame debugging stays on.
        if (value) {
            childPtr->flags |= INTERP_DEBUG_FRAME;
        }
    }
    // The answer is the actual state, not the word given: "-frame 0" on a child with frame
    // debugging on returns 1.
    Rux_SetObjResult(interp, Rux_NewIntObj((childPtr->flags & INTERP_DEBUG_FRAME) != 0));
    return RUX_OK;
}

int SlaveRecursionLimit(Rux_Interp *interp, Rux_Interp *childInterp, int objc,
                        Rux_Obj *const objv[]) {
    // Asking is allowed to a safe interpreter; the refusal below concerns changes.
    if (objc == 0) {
        Rux_SetObjResult(interp, Rux_NewIntObj(RuxAsInterp(childInterp)->nestingLimit));
        return RUX_OK;
    }
    if (Rux_IsSafe(interp)) {
        return Unsafe(interp, "permission denied: safe interpreters cannot change recursion limit");
    }
    int limit;
    if (Rux_GetIntFromObj(interp, objv[0], &limit) != RUX_OK) {
        return RUX_ERROR;
    }
    if (limit <= 0) {
        return RuxRaise(interp, {"recursion limit must be > 0"},
                        {"RUX", "OPERATION", "INTERP", "BADLIMIT"});
    }
    Rux_SetRecursionLimit(childInterp, limit);
    // An interpreter that lowers its own limit below its present depth gets an error to bring it
    // back up. At level 50 with a new limit of 20, the limit is already 20 when the error is
    // raised.
    if (interp == childInterp && RuxAsInterp(interp)->nestingLevel > limit) {
        return RuxRaise(interp, {"falling back due to new recursion limit"}, {"RUX", "RECURSION"});
    }
    Rux_SetObjResult(interp, objv[0]);
    return RUX_OK;
}

int SlaveBgerror(Rux_Interp *interp, Rux_Interp *childInterp, int objc, Rux_Obj *const objv[]) {
    if (objc > 0) {
        int length;
        // No interpreter is passed to the list call, so a malformed list and an empty one give the
        // same message, and the old handler stays.
        if (Rux_ListObjLength(nullptr, objv[0], &length) != RUX_OK || length < 1) {
            return RuxRaise(interp, {"cmdPrefix must be list of length >= 1"},
                            {"RUX", "OPERATION", "INTERP", "BGERRORFORMAT"});
        }
        RuxSetBgErrorHandler(childInterp, objv[0]);
    }
    // Asking and setting both answer with the handler now in force.
    Rux_SetObjResult(interp, RuxGetBgErrorHandler(childInterp));
    return RUX_OK;
}

int SlaveIsSafe(Rux_Interp *interp, Rux_Interp *childInterp) {
    Rux_SetObjResult(interp, Rux_NewIntObj(Rux_IsSafe(childInterp)));
    return RUX_OK;
}

// Lists the direct children by name, in table order; grandchildren appear in their own parent's
// table.
int SlaveListChildren(Rux_Interp *interp, Rux_Interp *parentInterp) {
    Rux_Obj *listPtr = Rux_NewObj();
    Rux_HashTable *tablePtr = &Info(parentInterp)->parent.childTable;
    Rux_HashSearch search;
    for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(tablePtr, &search); hPtr != nullptr;
         hPtr = Rux_NextHashEntry(&search)) {
        Rux_ListObjAppendElement(
            nullptr, listPtr,
            Rux_NewStringObj(static_cast<const char *>(Rux_GetHashKey(tablePtr, hPtr)), -1));
    }
    Rux_SetObjResult(interp, listPtr);
    return RUX_OK;
}

// Moves or shares a channel between two interpreters of the tree.
int ChannelBetween(Rux_Interp *interp, int objc, Rux_Obj *const objv[], bool move) {
    if (objc != 5) {
        return RuxWrongArgs(interp, 2, objv, "srcPath channelId destPath");
    }
    Rux_Interp *sourceInterp = GetInterp(interp, objv[2]);
    if (sourceInterp == nullptr) {
        return RUX_ERROR;
    }
    // The name is looked up in the source interpreter, so the error for an unknown channel is
    // there and has to be moved.
    Rux_Channel chan = Rux_GetChannel(sourceInterp, Rux_GetString(objv[3]), nullptr);
    if (chan == nullptr) {
        Rux_TransferResult(sourceInterp, RUX_ERROR, interp);
        return RUX_ERROR;
    }
    // Looked up before any registration changes, so a wrong destination leaves the channel as it
    // was.
    Rux_Interp *destInterp = GetInterp(interp, objv[4]);
    if (destInterp == nullptr) {
        return RUX_ERROR;
    }
    // The destination registers the channel before the source lets go of it, so that it does not
    // lose its last user, and get closed, on the way.
    Rux_RegisterChannel(destInterp, chan);
    if (move && Rux_UnregisterChannel(sourceInterp, chan) != RUX_OK) {
        Rux_TransferResult(sourceInterp, RUX_ERROR, interp);
        return RUX_ERROR;
    }
    return RUX_OK;
}

int InterpTarget(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc != 4) {
        return RuxWrongArgs(interp, 2, objv, "path alias");
    }
    Rux_Interp *childInterp = GetInterp(interp, objv[2]);
    if (childInterp == nullptr) {
        return RUX_ERROR;
    }
    const char *aliasName = Rux_GetString(objv[3]);
    const char *path = Rux_GetString(objv[2]);
    Alias *aliasPtr = FindAlias(childInterp, aliasName);
    if (aliasPtr == nullptr) {
        return RuxRaise(interp, {"alias \"", aliasName, "\" in path \"", path, "\" not found"},
                        {"RUX", "LOOKUP", "ALIAS", aliasName});
    }
    // On success this call has set the result: the path from interp to the target, which is empty
    // when the target is interp itself. On failure it leaves no message, so one is made here.
    if (Rux_GetInterpPath(interp, aliasPtr->targetInterp) != RUX_OK) {
        return RuxRaise(interp,
                        {"target interpreter for alias \"", aliasName, "\" in path \"", path,
                         "\" is not my descendant"},
                        {"RUX", "OPERATION", "INTERP", "TARGETSHROUDED"});
    }
    return RUX_OK;
}

int InterpCreate(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const options[] = {"-safe", "--", nullptr};
    // A safe interpreter starts with safe set; -safe can set it, and no option clears it.
    int safe = Rux_IsSafe(interp);
    Rux_Obj *pathPtr = nullptr;
    bool optionsDone = false;
    for (int i = 2; i < objc; i++) {
        if (!optionsDone && Rux_GetString(objv[i])[0] == '-') {
            int index;
            if (Rux_GetIndexFromObj(interp, objv[i], options, "option", 0, &index) != RUX_OK) {
                return RUX_ERROR;
            }
            if (index == 0) {
                safe = 1;
                continue;
            }
            // The word after "--" is taken as the path even with a leading dash: "create -- -x"
            // makes a child "-x". With nothing after "--" the path stays unset and a name is
            // chosen below.
            optionsDone = true;
            if (++i == objc) {
                break;
            }
        }
        // A second word that is not an option means two paths.
        if (pathPtr != nullptr) {
            return RuxWrongArgs(interp, 2, objv, "?-safe? ?--? ?path?");
        }
        pathPtr = objv[i];
        // Options may still follow the path; "--" has ended them for good.
    }

    Rux_Obj *namePtr = pathPtr;
    if (namePtr == nullptr) {
        // Tries interp0, interp1 and so on. Commands are tested rather than children, because the
        // child gets a command of that name and must not take the place of an existing one.
        for (int i = 0;; i++) {
            const std::string name = "interp" + std::to_string(i);
            Rux_CommandInfo info;
            if (!Rux_GetCommandInfo(interp, name.c_str(), &info)) {
                namePtr = Rux_NewStringObj(name.c_str(), static_cast<int>(name.size()));
                break;
            }
        }
    }
    // Needed for a name made here, which would otherwise have no owner while SlaveCreate uses it,
    // and harmless for a word of the call.
    Rux_IncrRefCount(namePtr);
    const bool made = SlaveCreate(interp, namePtr, safe) != nullptr;
    if (made) {
        Rux_SetObjResult(interp, namePtr);
    }
    Rux_DecrRefCount(namePtr);
    return made ? RUX_OK : RUX_ERROR;
}

// Works through the paths in order. An error stops it, and the children deleted before that stay
// deleted. Without paths it does nothing and succeeds.
int InterpDelete(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    for (int i = 2; i < objc; i++) {
        Rux_Interp *childInterp = GetInterp(interp, objv[i]);
        if (childInterp == nullptr) {
            return RUX_ERROR;
        }
        // An empty path leads here. As GetInterp just walks downward, whatever else it returns is
        // a descendant and has a parent.
        if (childInterp == interp) {
            return RuxRaise(interp, {"cannot delete the current interpreter"},
                            {"RUX", "OPERATION", "INTERP", "DELETESELF"});
        }
        // Deleting the child's command is what deletes the child: the command's delete procedure
        // removes the table entry and then the interpreter.
        Rux_DeleteCommandFromToken(Info(childInterp)->child.parentInterp,
                                   Info(childInterp)->child.childCommand);
    }
    return RUX_OK;
}

int InterpCancel(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    static const char *const options[] = {"-unwind", "--", nullptr};
    int flags = 0;
    int i = 2;
    // The options are read as in SlaveInvokeHidden: up to the first word without a dash, or
    // through "--".
    for (; i < objc && Rux_GetString(objv[i])[0] == '-'; i++) {
        int index;
        if (Rux_GetIndexFromObj(interp, objv[i], options, "option", 0, &index) != RUX_OK) {
            return RUX_ERROR;
        }
        if (index == 0) {
            flags |= RUX_CANCEL_UNWIND;
        } else {
            i++;
            break;
        }
    }
    if (objc - i > 2) {
        return RuxWrongArgs(interp, 2, objv, "?-unwind? ?--? ?path? ?result?");
    }
    // A single remaining word is the path, so a message for the current interpreter needs an empty
    // path before it, as in "interp cancel {} stop".
    Rux_Interp *targetInterp = objc - i >= 1 ? GetInterp(interp, objv[i]) : interp;
    if (targetInterp == nullptr) {
        return RUX_ERROR;
    }
    // The request consumes a reference to its message.
    Rux_Obj *resultPtr = objc - i == 2 ? objv[i + 1] : nullptr;
    if (resultPtr != nullptr) {
        Rux_IncrRefCount(resultPtr);
    }
    return Rux_CancelEval(targetInterp, resultPtr, nullptr, flags);
}

// The number of words picks the action: four describe the alias, five with an empty last word
// delete it, and six or more create it. Six with an empty target command delete it as well. What
// is left gets the usage message.
int InterpAlias(Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 4) {
        return RuxWrongArgs(interp, 2, objv, "slavePath slaveCmd ?masterPath masterCmd? ?arg ...?");
    }
    Rux_Interp *aliasInterp = GetInterp(interp, objv[2]);
    if (aliasInterp == nullptr) {
        return RUX_ERROR;
    }
    if (objc == 4) {
        return AliasDescribe(interp, aliasInterp, objv[3]);
    }
    if (objc == 5 && IsEmptyWord(objv[4])) {
        return AliasDelete(interp, aliasInterp, objv[3]);
    }
    if (objc > 5) {
        // Looked up even when the call turns out to be a deletion, so the target path must be
        // right in that form too.
        Rux_Interp *targetInterp = GetInterp(interp, objv[4]);
        if (targetInterp == nullptr) {
            return RUX_ERROR;
        }
        // Words 0 to 5 are the fixed part, so the extra words number objc - 6. An empty target
        // command followed by extra words is neither a creation nor a deletion and falls through
        // to the usage message.
        if (!IsEmptyWord(objv[5])) {
            return AliasCreate(interp, aliasInterp, targetInterp, objv[3], objv[5], objc - 6,
                               objv + 6);
        }
        if (objc == 6) {
            return AliasDelete(interp, aliasInterp, objv[3]);
        }
    }
    return RuxWrongArgs(interp, 2, objv, "slavePath slaveCmd ?masterPath masterCmd? ?arg ...?");
}

// The subcommands of interp.
enum class InterpOption {
    // The order must be that of kInterpOptions, since the index found there is cast to this type.
    // A new subcommand needs its place in both lists and a case in the switch.
    Alias, Aliases, Bgerror, Cancel, Create, Debug, Delete, Eval, Exists, Expose, Hide, Hidden,
    IsSafe, InvokeHidden, Limit, MarkTrusted, RecursionLimit, Slaves, Share, Target, Transfer,
};
// The null at the end marks the end of the names for Rux_GetIndexFromObj.
constexpr const char *kInterpOptions[] = {
    "alias",    "aliases",     "bgerror", "cancel",       "create", "debug",  "delete",
    "eval",     "exists",      "expose",  "hide",         "hidden", "issafe", "invokehidden",
    "limit",    "marktrusted", "recursionlimit", "slaves", "share", "target", "transfer",
    nullptr};

// The subcommands whose one argument is an optional path.
int WithOptionalPath(Rux_Interp *interp, int objc, Rux_Obj *const objv[],
                     int (*action)(Rux_Interp *, Rux_Interp *)) {
    // Two words mean the calling interpreter itself, and a third is the path.
    if (objc > 3) {
        return RuxWrongArgs(interp, 2, objv, "?path?");
    }
    Rux_Interp *targetInterp = OptionalInterp(interp, objc, objv, 2);
    return targetInterp == nullptr ? RUX_ERROR : action(interp, targetInterp);
}

int Rux_InterpObjCmd(Rux_ClientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    if (objc < 2) {
        return RuxWrongArgs(interp, 1, objv, "cmd ?arg ...?");
    }
    int index;
    if (Rux_GetIndexFromObj(interp, objv[1], kInterpOptions, "option", 0, &index) != RUX_OK) {
        return RUX_ERROR;
    }
    // The child named by the path word at objv[2], for the subcommands that
    // need one.
    auto child = [&](int minWords, int maxWords, const char *usage) -> Rux_Interp * {
        // The counts include "interp" and the subcommand, and a negative maximum means no upper
        // bound. Eval asks for at least 4: interp, eval, path and one argument. Null covers a
        // wrong count and a wrong path alike, with the message already left.
        if (objc < minWords || (maxWords >= 0 && objc > maxWords)) {
            RuxWrongArgs(interp, 2, objv, usage);
            return nullptr;
        }
        return GetInterp(interp, objv[2]);
    };
    Rux_Interp *childInterp;
    switch (static_cast<InterpOption>(index)) {
    case InterpOption::Alias:
        return InterpAlias(interp, objc, objv);
    case InterpOption::Aliases:
        return WithOptionalPath(interp, objc, objv, AliasList);
    case InterpOption::Bgerror:
        childInterp = child(3, 4, "path ?cmdPrefix?");
        return childInterp == nullptr ? RUX_ERROR
                                      : SlaveBgerror(interp, childInterp, objc - 3, objv + 3);
    case InterpOption::Cancel:
        return InterpCancel(interp, objc, objv);
    case InterpOption::Create:
        return InterpCreate(interp, objc, objv);
    case InterpOption::Debug:
        childInterp = child(3, 5, "path ?-frame ?bool??");
        return childInterp == nullptr ? RUX_ERROR
                                      : SlaveDebugCmd(interp, childInterp, objc - 3, objv + 3);
    case InterpOption::Delete:
        return InterpDelete(interp, objc, objv);
    case InterpOption::Eval:
        childInterp = child(4, -1, "path arg ?arg ...?");
        return childInterp == nullptr ? RUX_ERROR
                                      : SlaveEval(interp, childInterp, objc - 3, objv + 3);
    case InterpOption::Exists: {
        if (objc > 3) {
            return RuxWrongArgs(interp, 2, objv, "?path?");
        }
        // An unknown path is an answer here and not an error, so the message GetInterp left is
        // wiped before the 0 is set.
        const bool exists = objc == 2 || GetInterp(interp, objv[2]) != nullptr;
        Rux_ResetResult(interp);
        Rux_SetObjResult(interp, Rux_NewIntObj(exists));
        return RUX_OK;
    }
    case InterpOption::Expose:
        childInterp = child(4, 5, "path hiddenCmdName ?cmdName?");
        return childInterp == nullptr ? RUX_ERROR
                                      : SlaveExpose(interp, childInterp, objc - 3, objv + 3);
    case InterpOption::Hide:
        childInterp = child(4, 5, "path cmdName ?hiddenCmdName?");
        return childInterp == nullptr ? RUX_ERROR
                                      : SlaveHide(interp, childInterp, objc - 3, objv + 3);
    case InterpOption::Hidden:
        return WithOptionalPath(interp, objc, objv, SlaveHidden);
    case InterpOption::IsSafe:
        return WithOptionalPath(interp, objc, objv, SlaveIsSafe);
    case InterpOption::InvokeHidden: {
        static const char usage[] = "path ?-namespace ns? ?-global? ?--? cmd ?arg ..?";
        // A missing command word is let through: SlaveInvokeHidden reads the options and reports
        // it with the same usage text.
        childInterp = child(3, -1, usage);
        return childInterp == nullptr ? RUX_ERROR
                                      : SlaveInvokeHidden(interp, childInterp, 3, objc, objv, usage);
    }
    case InterpOption::Limit:
        childInterp = child(4, -1, "path limitType ?-option value ...?");
        return childInterp == nullptr ? RUX_ERROR
                                      : RuxInterpLimitCmd(interp, childInterp, 3, objc, objv);
    case InterpOption::MarkTrusted:
        childInterp = child(3, 3, "path");
        return childInterp == nullptr ? RUX_ERROR : SlaveMarkTrusted(interp, childInterp);
    case InterpOption::RecursionLimit:
        childInterp = child(3, 4, "path ?newlimit?");
        return childInterp == nullptr
                   ? RUX_ERROR
                   : SlaveRecursionLimit(interp, childInterp, objc - 3, objv + 3);
    case InterpOption::Slaves:
        return WithOptionalPath(interp, objc, objv, SlaveListChildren);
    case InterpOption::Share:
        return ChannelBetween(interp, objc, objv, false);
    case InterpOption::Target:
        return InterpTarget(interp, objc, objv);
    case InterpOption::Transfer:
        return ChannelBetween(interp, objc, objv, true);
    }
    return RUX_ERROR;
}

// The subcommands of a child's own command.
enum class SlaveOption {
    // The order must be that of kSlaveOptions, whose index is cast to this type.
    Alias, Aliases, Bgerror, Debug, Eval, Expose, Hide, Hidden, IsSafe, InvokeHidden, Limit,
    MarkTrusted, RecursionLimit,
};
constexpr const char *kSlaveOptions[] = {
    "alias",  "aliases", "bgerror", "debug", "eval",        "expose",         "hide",
    "hidden", "issafe",  "invokehidden", "limit", "marktrusted", "recursionlimit", nullptr};

// The child comes from the client data and not from a path word, so the arguments start at word 2,
// one earlier than in Rux_InterpObjCmd. The shared procedures are handed a shifted objv to even
// this out.
int SlaveObjCmd(Rux_ClientData clientData, Rux_Interp *interp, int objc, Rux_Obj *const objv[]) {
    auto *childInterp = static_cast<Rux_Interp *>(clientData);
    if (childInterp == nullptr) {
        Rux_Panic("SlaveObjCmd: interpreter has been deleted");
    }
    if (objc < 2) {
        return RuxWrongArgs(interp, 1, objv, "cmd ?arg ...?");
    }
    int index;
    if (Rux_GetIndexFromObj(interp, objv[1], kSlaveOptions, "option", 0, &index) != RUX_OK) {
        return RUX_ERROR;
    }
    // Counts like the helper in Rux_InterpObjCmd, with the command name and the subcommand
    // included. As there is no path word, the numbers are one lower: eval needs 3 here and 4
    // there.
    auto counted = [&](int minWords, int maxWords, const char *usage) {
        if (objc < minWords || (maxWords >= 0 && objc > maxWords)) {
            RuxWrongArgs(interp, 2, objv, usage);
            return false;
        }
        return true;
    };
    switch (static_cast<SlaveOption>(index)) {
    case SlaveOption::Alias:
        if (!counted(3, -1, "aliasName ?targetName? ?arg ...?")) {
            return RUX_ERROR;
        }
        // Three words describe the alias, and an empty fourth deletes it.
        if (objc == 3) {
            return AliasDescribe(interp, childInterp, objv[2]);
        }
        if (objc == 4 && IsEmptyWord(objv[3])) {
            return AliasDelete(interp, childInterp, objv[2]);
        }
        // The target is the calling interpreter, with no path to choose another. For "kid alias
        // say puts -nonewline" one extra word is passed on, which makes a prefix of two.
        return AliasCreate(interp, childInterp, interp, objv[2], objv[3], objc - 4, objv + 4);
    case SlaveOption::Aliases:
        // A null usage means that nothing may follow the subcommand.
        return counted(2, 2, nullptr) ? AliasList(interp, childInterp) : RUX_ERROR;
    case SlaveOption::Bgerror:
        return counted(2, 3, "?cmdPrefix?")
                   ? SlaveBgerror(interp, childInterp, objc - 2, objv + 2)
                   : RUX_ERROR;
    case SlaveOption::Debug:
        return counted(2, 4, "?-frame ?bool??")
                   ? SlaveDebugCmd(interp, childInterp, objc - 2, objv + 2)
                   : RUX_ERROR;
    case SlaveOption::Eval:
        return counted(3, -1, "arg ?arg ...?") ? SlaveEval(interp, childInterp, objc - 2, objv + 2)
                                               : RUX_ERROR;
    case SlaveOption::Expose:
        return counted(3, 4, "hiddenCmdName ?cmdName?")
                   ? SlaveExpose(interp, childInterp, objc - 2, objv + 2)
                   : RUX_ERROR;
    case SlaveOption::Hide:
        return counted(3, 4, "cmdName ?hiddenCmdName?")
                   ? SlaveHide(interp, childInterp, objc - 2, objv + 2)
                   : RUX_ERROR;
    case SlaveOption::Hidden:
        return counted(2, 2, nullptr) ? SlaveHidden(interp, childInterp) : RUX_ERROR;
    case SlaveOption::IsSafe:
        return counted(2, 2, nullptr) ? SlaveIsSafe(interp, childInterp) : RUX_ERROR;
    case SlaveOption::InvokeHidden: {
        static const char usage[] = "?-namespace ns? ?-global? ?--? cmd ?arg ..?";
        return counted(3, -1, usage)
                   ? SlaveInvokeHidden(interp, childInterp, 2, objc, objv, usage)
                   : RUX_ERROR;
    }
    case SlaveOption::Limit:
        return counted(3, -1, "limitType ?-option value ...?")
                   ? RuxInterpLimitCmd(interp, childInterp, 2, objc, objv)
                   : RUX_ERROR;
    case SlaveOption::MarkTrusted:
        return counted(2, 2, nullptr) ? SlaveMarkTrusted(interp, childInterp) : RUX_ERROR;
    case SlaveOption::RecursionLimit:
        return counted(2, 3, "?newlimit?")
                   ? SlaveRecursionLimit(interp, childInterp, objc - 2, objv + 2)
                   : RUX_ERROR;
    }
    return RUX_ERROR;
}

// ------------------------------------------------------------ lifecycle

void InterpInfoDeleteProc(Rux_ClientData clientData, Rux_Interp *interp) {
    auto *infoPtr = static_cast<InterpInfo *>(clientData);
    // The children's commands live in this interpreter, and their deletion removes the entries. So
    // this must run after the commands are gone; an entry left now would belong to a child whose
    // parent is about to vanish.
    if (infoPtr->parent.childTable.numEntries != 0) {
        Rux_Panic("InterpInfoDeleteProc: still exist commands");
    }
    Rux_DeleteHashTable(&infoPtr->parent.childTable);

    // Aliases elsewhere whose target lives here go with it; each deletion
    // unlinks its own record.
    while (AliasTarget *targetPtr = infoPtr->parent.aliasTargets) {
        // The delete procedure moves the list's head on to the next node, which is what ends this
        // loop.
        Rux_DeleteCommandFromToken(targetPtr->aliasInterp, targetPtr->aliasCommand);
    }

    ChildSide &side = infoPtr->child;
    if (side.childCommand != nullptr) {
        // Deleted directly, not through its parent: its command there goes
        // now, without deleting it a second time.
        side.selfInterp = nullptr;
        // Runs SlaveObjCmdDeleteProc, which removes the parent's entry for this interpreter. It
        // still reaches the record through Info.
        Rux_DeleteCommandFromToken(side.parentInterp, side.childCommand);
    }
    // The aliases defined here are commands of this interpreter and take their entries along when
    // they are deleted; one left would point into the table being freed.
    if (side.aliasTable.numEntries != 0) {
        Rux_Panic("InterpInfoDeleteProc: still exist aliases");
    }
    Rux_DeleteHashTable(&side.aliasTable);
    // Cleared this late because the deletions above still use the record. From here on, lookups
    // that test Info treat the interpreter as having no place in the tree.
    RuxAsInterp(interp)->childInterpInfo = nullptr;
    Rux_Free(reinterpret_cast<char *>(infoPtr));
}

// Hides a command under the hidden name of its kind: kind:area:name.
void HideRenamed(Rux_Interp *interp, const char *name, const char *hiddenName) {
    // A command that does not exist needs no hiding.
    if (Rux_FindCommand(interp, name, nullptr, RUX_GLOBAL_ONLY) == nullptr) {
        return;
    }
    // The command is first given a plain global name and then hidden from there. A failure is
    // fatal, as the interpreter would otherwise be called safe with the command still in it.
    if (RuxRenameCommand(interp, name, "___tmp") != RUX_OK ||
        Rux_HideCommand(interp, "___tmp", hiddenName) != RUX_OK) {
        Rux_Panic("problem making '%s' safe: %s", name, Rux_GetStringResult(interp));
    }
}

// Commands an area creates for its script library, which a safe
// interpreter loses as well: the area names each as it creates it, so that
// making an interpreter safe need not know the areas above it.
constexpr const char *kLostWhenSafe = "ruxLostWhenSafe";

// Gives back the reference RuxLoseWhenSafe took when it made the list.
void FreeLostWhenSafe(Rux_ClientData clientData, Rux_Interp *) {
    Rux_DecrRefCount(static_cast<Rux_Obj *>(clientData));
}

void DeleteLostWhenSafe(Rux_Interp *interp) {
    auto *namesPtr = static_cast<Rux_Obj *>(Rux_GetAssocData(interp, kLostWhenSafe, nullptr));
    if (namesPtr == nullptr) {
        return;
    }
    // A deletion's traces run scripts: the list is held until the last.
    Rux_IncrRefCount(namesPtr);
    int count;
    Rux_Obj **names;
    // The array belongs to the list, which must therefore stay alive and unchanged during the
    // loop.
    Rux_ListObjGetElements(nullptr, namesPtr, &count, &names);
    for (int i = 0; i < count; i++) {
        // The outcome is ignored, so a name whose command has gone already does no harm.
        Rux_DeleteCommand(interp, Rux_GetString(names[i]));
    }
    Rux_DecrRefCount(namesPtr);
}

} // namespace

extern "C" {

// Notes the name and deletes nothing. DeleteLostWhenSafe acts on the list when Rux_MakeSafe runs,
// so names must be noted before that.
void RuxLoseWhenSafe(Rux_Interp *interp, const char *name) {
    auto *namesPtr = static_cast<Rux_Obj *>(Rux_GetAssocData(interp, kLostWhenSafe, nullptr));
    if (namesPtr == nullptr) {
        // The first name creates the list, and the reference taken here is the one
        // FreeLostWhenSafe releases.
        namesPtr = Rux_NewListObj(0, nullptr);
        Rux_IncrRefCount(namesPtr);
        Rux_SetAssocData(interp, kLostWhenSafe, FreeLostWhenSafe, namesPtr);
    }
    Rux_ListObjAppendElement(nullptr, namesPtr, Rux_NewStringObj(name, -1));
}

// Gives an interpreter its place in the tree, at first as one without a parent. SlaveCreate fills
// in the parent, the entry and the command of a child afterwards, so this must have run before it
// looks at the new interpreter.
int RuxInterpInit(Rux_Interp *interp) {
    auto *infoPtr = reinterpret_cast<InterpInfo *>(Rux_Alloc(sizeof(InterpInfo)));
    // The allocated block comes without initial values, so a field added to the record has to be
    // set here too.
    Rux_InitHashTable(&infoPtr->parent.childTable, RUX_STRING_KEYS);
    infoPtr->parent.aliasTargets = nullptr;
    infoPtr->child.parentInterp = nullptr;
    infoPtr->child.childEntry = nullptr;
    infoPtr->child.selfInterp = interp;
    infoPtr->child.childCommand = nullptr;
    Rux_InitHashTable(&infoPtr->child.aliasTable, RUX_STRING_KEYS);
    RuxAsInterp(interp)->childInterpInfo = infoPtr;
    Rux_CreateObjCommand(interp, "interp", Rux_InterpObjCmd, nullptr, nullptr);
    Rux_CallWhenDeleted(interp, InterpInfoDeleteProc, infoPtr);
    return RUX_OK;
}

// Follows the chain of targets from cmd on. It is fine if the chain ends at a command that is no
// alias, or at none at all, and an error if it comes back to cmd.
int RuxPreventAliasLoop(Rux_Interp *interp, Rux_Interp *cmdInterp, Rux_Command *cmd) {
    Command *cmdPtr = cmd;
    // Commands other than aliases pass at once, so a caller need not know which kind it has.
    if (cmdPtr->objectProc != AliasObjCmd) {
        return RUX_OK;
    }
    auto *aliasPtr = static_cast<Alias *>(cmdPtr->objectProcData);
    Alias *nextAliasPtr = aliasPtr;
    for (;;) {
        Rux_Interp *targetInterp = nextAliasPtr->targetInterp;
        if (Rux_InterpDeleted(targetInterp)) {
            RuxSetResultPieces(interp, {"cannot define or rename alias \"",
                                        Rux_GetCommandName(cmdInterp, cmdPtr),
                                        "\": interpreter deleted"});
            return RUX_ERROR;
        }
        // Looked up by name as things stand now, from the target's global namespace. A missing
        // target is accepted, so an alias may be defined before the command it stands for.
        Command *targetPtr = Rux_FindCommand(targetInterp, Rux_GetString(nextAliasPtr->prefixWords[0]),
                                             Rux_GetGlobalNamespace(targetInterp), 0);
        if (targetPtr == nullptr) {
            return RUX_OK;
        }
        // Of a, b and c, with a pointing to b and b to c, an attempt to point c at a visits a,
        // then b, then c, and is refused.
        if (targetPtr == cmdPtr) {
            return RuxRaise(interp, {"cannot define or rename alias \"",
                                     Rux_GetCommandName(cmdInterp, cmdPtr),
                                     "\": would create a loop"},
                            {"RUX", "OPERATION", "INTERP", "ALIASLOOP"});
        }
        if (targetPtr->objectProc != AliasObjCmd) {
            return RUX_OK;
        }
        nextAliasPtr = static_cast<Alias *>(targetPtr->objectProcData);
    }
}

// Sets or clears the cancel flags of the interpreters below interp, leaving interp itself to the
// caller. CancelEvalProc calls this while it holds the cancel table's lock, so nothing here may
// take that lock.
void RuxSetSlaveCancelFlags(Rux_Interp *interp, int flags, int force) {
    flags &= EVAL_CANCELED | RUX_CANCEL_UNWIND;
    // Depth first, on a stack of our own: the tree is as deep as scripts
    // made it.
    std::vector<Rux_Interp *> pending{interp};
    while (!pending.empty()) {
        Rux_Interp *parentInterp = pending.back();
        pending.pop_back();
        InterpInfo *infoPtr = Info(parentInterp);
        // This interpreter's record is gone, and with it the way to any children.
        if (infoPtr == nullptr) {
            continue;
        }
        Rux_HashTable *tablePtr = &infoPtr->parent.childTable;
        Rux_HashSearch search;
        std::vector<Rux_Interp *> children;
        for (Rux_HashEntry *hPtr = Rux_FirstHashEntry(tablePtr, &search); hPtr != nullptr;
             hPtr = Rux_NextHashEntry(&search)) {
            Rux_Interp *childInterp = static_cast<ChildSide *>(Rux_GetHashValue(hPtr))->selfInterp;
            // A child under deletion is passed over together with whatever is below it.
            if (childInterp == nullptr || Rux_InterpDeleted(childInterp)) {
                continue;
            }
            // Any flag left after the mask marks the child as cancelled, with the unwind flag
            // added if given. Zero means a reset, which without force leaves a child alone while
            // it is evaluating.
            if (flags != 0) {
                RuxAsInterp(childInterp)->flags |= EVAL_CANCELED | (flags & RUX_CANCEL_UNWIND);
            } else {
                RuxResetCancellation(childInterp, force);
            }
            children.push_back(childInterp);
        }
        // Pushed in reverse so that the first child is popped first: children a and b go on as b,
        // a, and a with its descendants is done before b.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
}

// ------------------------------------------------------ library interface

Rux_Interp *Rux_CreateSlave(Rux_Interp *interp, const char *slavePath, int isSafe) {
    Rux_Obj *pathPtr = Rux_NewStringObj(slavePath, -1);
    Rux_IncrRefCount(pathPtr);
    Rux_Interp *childInterp = SlaveCreate(interp, pathPtr, isSafe);
    Rux_DecrRefCount(pathPtr);
    return childInterp;
}

// Does not create anything; an unknown path gives null and leaves the error in interp.
Rux_Interp *Rux_GetSlave(Rux_Interp *interp, const char *slavePath) {
    Rux_Obj *pathPtr = Rux_NewStringObj(slavePath, -1);
    Rux_IncrRefCount(pathPtr);
    Rux_Interp *childInterp = GetInterp(interp, pathPtr);
    Rux_DecrRefCount(pathPtr);
    return childInterp;
}

Rux_Interp *Rux_GetMaster(Rux_Interp *interp) {
    // Null stands for a null argument, for an interpreter whose record is gone and, through the
    // field below, for one the host made.
    if (interp == nullptr || Info(interp) == nullptr) {
        return nullptr;
    }
    return Info(interp)->child.parentInterp;
}

int Rux_GetInterpPath(Rux_Interp *askingInterp, Rux_Interp *targetInterp) {
    // Walked upward, without recursion: the tree is as deep as scripts made it.
    std::vector<const char *> names;
    for (Rux_Interp *walkInterp = targetInterp; walkInterp != askingInterp;) {
        InterpInfo *infoPtr = walkInterp != nullptr ? Info(walkInterp) : nullptr;
        // The top of the tree was reached without meeting askingInterp, or an interpreter on the
        // way has left its parent's table. The error code comes without a message, so a caller
        // that wants one must set it.
        if (infoPtr == nullptr || infoPtr->child.parentInterp == nullptr ||
            infoPtr->child.childEntry == nullptr) {
            return RUX_ERROR;
        }
        Rux_HashTable *tablePtr = &Info(infoPtr->child.parentInterp)->parent.childTable;
        // The keys belong to the parents' tables. They are borrowed until the list below has been
        // built, during which no entry is removed.
        names.push_back(static_cast<const char *>(Rux_GetHashKey(tablePtr, infoPtr->child.childEntry)));
        walkInterp = infoPtr->child.parentInterp;
    }
    Rux_Obj *listPtr = Rux_NewObj();
    // The walk gathered the names from the bottom up: c, b, a for the path "a b c". When both
    // interpreters are the same there are none, and the result is an empty list.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        Rux_ListObjAppendElement(nullptr, listPtr, Rux_NewStringObj(*it, -1));
    }
    Rux_SetObjResult(askingInterp, listPtr);
    return RUX_OK;
}

int Rux_IsSafe(Rux_Interp *interp) {
    // The condition groups before the question mark, so the answer is exactly 1 or 0, and a null
    // interpreter gives 0.
    return interp != nullptr && (RuxAsInterp(interp)->flags & INTERP_IS_SAFE) ? 1 : 0;
}

int Rux_MakeSafe(Rux_Interp *interp) {
    RuxHideUnsafeCommands(interp);
    // These print addresses or run hand-made bytecode: no safe script may.
    for (const char *name : {"representation", "disassemble", "assemble"}) {
        // "::rux::unsupported::assemble" thus becomes the hidden command
        // "rux:unsupported:assemble".
        HideRenamed(interp, (std::string("::rux::unsupported::") + name).c_str(),
                    (std::string("rux:unsupported:") + name).c_str());
    }
    DeleteLostWhenSafe(interp);
    Rux_ResetResult(interp);

    // min and max are borrowed from the parent as aliases, so an interpreter the host made, which
    // has no parent, goes without this step.
    Rux_Interp *parentInterp = Info(interp)->child.parentInterp;
    if (parentInterp != nullptr) {
        // The namespace must exist before aliases can be created inside it.
        Rux_Eval(interp, "namespace eval ::rux {namespace eval mathfunc {}}");
        for (const char *name : {"::rux::mathfunc::min", "::rux::mathfunc::max"}) {
            Rux_Obj *namePtr = Rux_NewStringObj(name, -1);
            Rux_IncrRefCount(namePtr);
            AliasCreate(interp, interp, parentInterp, namePtr, namePtr, 0, nullptr);
            Rux_DecrRefCount(namePtr);
        }
        // Drops the token the last alias left as the result.
        Rux_ResetResult(interp);
    }

    RuxAsInterp(interp)->flags |= INTERP_IS_SAFE;

    struct Var {
        const char *name;
        const char *element;
    };
    // A null element removes the whole variable. For rux_platform just the listed elements go, and
    // the rest of the array stays readable.
    const Var unsafeVars[] = {
        {"env", nullptr},          {"rux_platform", "os"},   {"rux_platform", "osVersion"},
        {"rux_platform", "machine"}, {"rux_platform", "user"}, {"ruxDefaultLibrary", nullptr},
        {"rux_library", nullptr},  {"rux_pkgPath", nullptr},
    };
    for (const Var &var : unsafeVars) {
        // A variable that is not there makes no difference: the outcome is not looked at, and the
        // result is reset at the end.
        Rux_UnsetVar2(interp, var.name, var.element, RUX_GLOBAL_ONLY);
    }

    for (int type : {RUX_STDIN, RUX_STDOUT, RUX_STDERR}) {
        Rux_Channel chan = Rux_GetStdChannel(type);
        if (chan != nullptr) {
            // This withdraws the channel from this interpreter alone; others that registered it
            // keep their own registration.
            Rux_UnregisterChannel(interp, chan);
        }
    }
    Rux_ResetResult(interp);
    return RUX_OK;
}

// The alias's interpreter also receives the outcome: the token on success, or the error message.
int Rux_CreateAliasObj(Rux_Interp *aliasInterp, const char *aliasName, Rux_Interp *targetInterp,
                       const char *targetName, int objc, Rux_Obj *const objv[]) {
    Rux_Obj *namePtr = Rux_NewStringObj(aliasName, -1);
    Rux_Obj *targetNamePtr = Rux_NewStringObj(targetName, -1);
    Rux_IncrRefCount(namePtr);
    Rux_IncrRefCount(targetNamePtr);
    const int result =
        AliasCreate(aliasInterp, aliasInterp, targetInterp, namePtr, targetNamePtr, objc, objv);
    // AliasCreate took references of its own, so on failure these releases free the names and on
    // success the alias keeps them.
    Rux_DecrRefCount(namePtr);
    Rux_DecrRefCount(targetNamePtr);
    return result;
}

int Rux_CreateAlias(Rux_Interp *aliasInterp, const char *aliasName, Rux_Interp *targetInterp,
                    const char *targetName, int argc, const char *const *argv) {
    // With no words the loops do nothing, and a count of 0 keeps the array pointer from being
    // read.
    std::vector<Rux_Obj *> words;
    for (int i = 0; i < argc; i++) {
        words.push_back(Rux_NewStringObj(argv[i], -1));
        Rux_IncrRefCount(words.back());
    }
    const int result = Rux_CreateAliasObj(aliasInterp, aliasName, targetInterp, targetName, argc,
                                          words.data());
    for (Rux_Obj *objPtr : words) {
        Rux_DecrRefCount(objPtr);
    }
    return result;
}

int Rux_GetAliasObj(Rux_Interp *interp, const char *aliasName, Rux_Interp **targetInterpPtr,
                    const char **targetNamePtr, int *objcPtr, Rux_Obj ***objvPtr) {
    // The name is the alias's token, as everywhere in this area.
    Alias *aliasPtr = FindAlias(interp, aliasName);
    if (aliasPtr == nullptr) {
        return RuxRaise(interp, {"alias \"", aliasName, "\" not found"},
                        {"RUX", "LOOKUP", "ALIAS", aliasName});
    }
    // The caller may pass null for any part it does not want. The name and the words handed out
    // are borrowed from the alias and are valid just as long as it exists.
    if (targetInterpPtr != nullptr) {
        *targetInterpPtr = aliasPtr->targetInterp;
    }
    if (targetNamePtr != nullptr) {
        *targetNamePtr = Rux_GetString(aliasPtr->prefixWords[0]);
    }
    // Counted without the target's name: for the prefix "puts -nonewline" the count is 1 and the
    // array starts at "-nonewline".
    if (objcPtr != nullptr) {
        *objcPtr = aliasPtr->prefixCount - 1;
    }
    if (objvPtr != nullptr) {
        *objvPtr = aliasPtr->prefixWords + 1;
    }
    return RUX_OK;
}

// Like Rux_GetAliasObj, but with the words as strings. The array is allocated for the caller to
// free with Rux_Free; the strings in it still belong to the alias's words.
int Rux_GetAlias(Rux_Interp *interp, const char *aliasName, Rux_Interp **targetInterpPtr,
                 const char **targetNamePtr, int *argcPtr, const char ***argvPtr) {
    int objc;
    Rux_Obj **objv;
    if (Rux_GetAliasObj(interp, aliasName, targetInterpPtr, targetNamePtr, &objc, &objv) !=
        RUX_OK) {
        return RUX_ERROR;
    }
    if (argcPtr != nullptr) {
        *argcPtr = objc;
    }
    if (argvPtr != nullptr) {
        // One slot more than there are words, for the closing null. An alias without extra words
        // thus still gives an array, holding just that null.
        auto **argv = reinterpret_cast<const char **>(Rux_Alloc(
            static_cast<unsigned>(sizeof(const char *) * static_cast<size_t>(objc + 1))));
        for (int i = 0; i < objc; i++) {
            argv[i] = Rux_GetString(objv[i]);
        }
        argv[objc] = nullptr;
        *argvPtr = argv;
    }
    return RUX_OK;
}

} // extern "C"
