// execvar.cpp - the variable instructions past the bytecode loop's fast
// paths: writes and increments, existence tests, unsets, links and the
// array tests.
//
// The variable subsystem runs the traces and makes the messages; what is
// done here directly is only what no trace can see.  A record looked at
// again after traces ran is held by them (the trace caller holds the
// variable and its array) and cleaned up here once they let go, so a trace
// that unsets or relinks the variable never leaves a freed record in use.
#include "bytecode/execvar.h"
#include "interp/engine.h"

namespace {

// The compiled local an operand names, and the variable it stands for.
inline Rux_Var *LocalSlot(Interp *iPtr, int index) {
    // The slot itself, even when it is a link. Code that changes or inspects the link needs this
    // one; code that wants the variable behind it uses LocalVar.
    return &iPtr->variableFrame->compiledLocals[index];
}

// Follows links until a record without VF_LINK is reached, so a slot that is no link comes back as
// it is.
inline Rux_Var *LocalVar(Interp *iPtr, int index) {
    Rux_Var *varPtr = LocalSlot(iPtr, index);
    while (varPtr->flags & VF_LINK) {
        varPtr = varPtr->value.linkPtr;
    }
    return varPtr;
}

// The flags are tested before objPtr because an array or a link keeps a table or link pointer in
// its value instead. Traces on the containing array count as much as those on the element, so
// arrayPtr must be passed whenever there is one.
inline bool IncrementableDirectly(const Rux_Var *varPtr, const Rux_Var *arrayPtr) {
    return !(varPtr->flags & (VF_ARRAY | VF_LINK | VF_TRACED_READ | VF_TRACED_WRITE)) &&
           varPtr->value.objPtr != nullptr &&
           (arrayPtr == nullptr || !(arrayPtr->flags & (VF_TRACED_READ | VF_TRACED_WRITE)));
}

// VF_HASHED rules out records that live in a table: emptying one of those in place would leave its
// entry behind. What remains is a plain, untraced local, with or without a value.
inline bool UnsettableDirectly(const Rux_Var *varPtr) {
    return !(varPtr->flags & (VF_ARRAY | VF_LINK | VF_ENTRY_GONE | VF_TRACED_READ |
                              VF_TRACED_WRITE | VF_TRACED_UNSET | VF_HASHED));
}

// Adds incrPtr to the variable's value: in place when no trace can watch,
// else through the variable subsystem.
Rux_Obj *IncrementVar(Rux_Interp *interp, Rux_Var *varPtr, Rux_Var *arrayPtr, Rux_Obj *part1Ptr,
                      Rux_Obj *part2Ptr, Rux_Obj *incrPtr, int index) {
    // A variable without a value also goes this way, so the code below can rely on a value object
    // being there.
    if (!IncrementableDirectly(varPtr, arrayPtr)) {
        return RuxPtrIncrObjVar(interp, varPtr, arrayPtr, part1Ptr, part2Ptr, incrPtr,
                                RUX_LEAVE_ERR_MSG, index);
    }
    Rux_Obj *valuePtr = varPtr->value.objPtr;
    long sum;
    // With 7 in the variable and 5 as increment the sum 12 is stored at once. If the variable
    // holds the largest long and the increment is 1, the overflow check fails and the general
    // addition below takes over.
    if (valuePtr->typePtr == &ruxIntType && incrPtr->typePtr == &ruxIntType &&
        !__builtin_add_overflow(valuePtr->internalRep.longValue, incrPtr->internalRep.longValue,
                                &sum)) {
        // Two machine integers whose sum stays one: no number is read.
        valuePtr = RuxSetVarSum(varPtr, sum);
        return valuePtr;
    }
    // The variable's reference moves from the old object to the copy. Shared means at least two
    // holders, so the plain decrement cannot reach zero: a count of 2 becomes 1 for the other
    // holder, and the copy starts with 1 for the variable.
    if (Rux_IsShared(valuePtr)) {
        // Its other holders keep the old number.
        valuePtr->refCount--;
        valuePtr = Rux_DuplicateObj(valuePtr);
        Rux_IncrRefCount(valuePtr);
        varPtr->value.objPtr = valuePtr;
    }
    // The object changed here is the one the variable holds, so nothing has to be stored back.
    // Null tells the caller that the addition failed.
    return RuxIncrObj(interp, valuePtr, incrPtr) == RUX_OK ? valuePtr : nullptr;
}

// Read traces of a variable that an existence test finds; 1 when it still
// has a value after them.
int ExistsAfterTraces(Rux_Interp *interp, Rux_Var *varPtr, Rux_Var *arrayPtr, Rux_Obj *part1Ptr,
                      Rux_Obj *part2Ptr, int index) {
    // A read trace may sit on the variable or on its whole array, and either one has to run before
    // the answer is known, since it may set or unset the variable.
    if ((varPtr->flags & VF_TRACED_READ) ||
        (arrayPtr != nullptr && (arrayPtr->flags & VF_TRACED_READ))) {
        // The outcome of the traces is not looked at: an existence test does not fail because a
        // trace did, and only the value left afterwards counts.
        RuxObjCallVarTraces(interp, arrayPtr, varPtr, part1Ptr, part2Ptr, RUX_VTRACE_READ, 0,
                            index);
    }
    // The look-up may have made this record just so that traces could run on it. If it still has
    // no value it is offered for cleanup, so that a mere test does not leave an empty entry
    // behind.
    if (RuxIsVarUndefined(varPtr)) {
        RuxCleanupVar(varPtr, arrayPtr);
        return 0;
    }
    return 1;
}

// Makes the local slot a link to otherPtr.  The plain cases are done here;
// a slot that is the target itself, is traced or holds a value of its own
// gets the variable subsystem's checks and messages.
int LinkLocal(Rux_Interp *interp, int index, Rux_Var *otherPtr) {
    // The slot is taken without following links, because it is the slot that gets relinked and not
    // the variable it now leads to.
    Rux_Var *varPtr = LocalSlot(RuxAsInterp(interp), index);
    if (varPtr == otherPtr || RuxIsVarTraced(varPtr) ||
        (!RuxIsVarUndefined(varPtr) && !RuxIsVarLink(varPtr))) {
        return RuxPtrObjMakeUpvar(interp, otherPtr, nullptr, 0, index);
    }
    if (RuxIsVarLink(varPtr)) {
        Rux_Var *oldPtr = varPtr->value.linkPtr;
        // Linking again to the same target must leave its count alone. Dropping the count first
        // could let an undefined target be cleaned up just before the slot was pointed at it
        // again.
        if (oldPtr == otherPtr) {
            return RUX_OK;
        }
        // Links are counted only on records that live in a hash table, so only those give up a
        // count here. An old target without a value may have existed just for this link, hence the
        // cleanup.
        if (RuxIsVarHashed(oldPtr)) {
            (*RuxVarHashRefCount(oldPtr))--;
            if (RuxIsVarUndefined(oldPtr)) {
                RuxCleanupVar(oldPtr, nullptr);
            }
        }
    }
    // Only the array and link bits are replaced; the slot's other flags keep their state.
    varPtr->flags = (varPtr->flags & ~(VF_ARRAY | VF_LINK)) | VF_LINK;
    varPtr->value.linkPtr = otherPtr;
    // This count pairs with the decrement made when the slot is later linked elsewhere, and keeps
    // the target's record in place while the slot points at it.
    if (RuxIsVarHashed(otherPtr)) {
        (*RuxVarHashRefCount(otherPtr))++;
    }
    return RUX_OK;
}

// lappend of one value to a top-level unit's slot, as the command does it:
// the new value of the variable, or null with the message.
Rux_Obj *TopSlotLappend(Rux_Interp *interp, Rux_Var *slotPtr, Rux_Obj *namePtr,
                        Rux_Obj *valuePtr) {
    // Only the new command word gets a reference here. The name and the value are passed on as
    // they are, so the caller must keep both alive through the call.
    Rux_Obj *objv[3] = {Rux_NewStringObj("lappend", 7), namePtr, valuePtr};
    Rux_IncrRefCount(objv[0]);
    const int code = Rux_LappendObjCmd(nullptr, interp, 3, objv);
    Rux_DecrRefCount(objv[0]);
    // The command worked by name and not through the slot, so the slot is bound afterwards, before
    // the code is tested and therefore after a failure too.
    RuxBindTopSlot(interp, slotPtr, namePtr);
    if (code != RUX_OK) {
        return nullptr;
    }
    // The result goes, as an invocation hands it over, unless it alone
    // keeps the value: a list the result still held would be copied by the
    // next append.
    Rux_Obj *resultPtr = Rux_GetObjResult(interp);
    // With the variable and the result as holders the count is 2, and the reset brings it to 1, so
    // the next append finds an unshared list. At a count of 1 the reset would free the very object
    // returned below.
    if (resultPtr->refCount > 1) {
        Rux_ResetResult(interp);
    }
    return resultPtr;
}

} // namespace

// Reads the variable by the slot's name and binds the slot to it once the look-up has succeeded.
// The value comes back without a reference added for the caller; null means an error message was
// left.
Rux_Obj *RuxTopSlotRead(Rux_Interp *interp, int index) {
    Interp *iPtr = RuxAsInterp(interp);
    Rux_Obj *namePtr = RuxTopSlotName(iPtr, index);
    Rux_Var *arrayPtr;
    Rux_Var *varPtr =
        RuxObjLookupVarEx(interp, namePtr, nullptr, RUX_LEAVE_ERR_MSG, "read", 0, 1, &arrayPtr);
    if (varPtr == nullptr) {
        return nullptr;
    }
    RuxBindTopSlot(interp, LocalSlot(iPtr, index), namePtr);
    // An untraced scalar with a value is answered on the spot. Arrays, undefined variables and
    // traced ones go to RuxPtrGetVar, which runs the traces or leaves the message.
    if (!(varPtr->flags & (VF_ARRAY | VF_LINK | VF_TRACED_READ)) && varPtr->value.objPtr != nullptr &&
        (arrayPtr == nullptr || !(arrayPtr->flags & VF_TRACED_READ))) {
        return varPtr->value.objPtr;
    }
    return RuxPtrGetVar(interp, varPtr, arrayPtr, namePtr, nullptr, RUX_LEAVE_ERR_MSG, -1);
}

// Works in three steps: the switch decodes every opcode into the same few locals, the middle part
// finds the variable, and the end writes or increments it. Returns the variable's new value, or
// null on failure. The operands are only read, so taking them off the stack is left to the caller.
Rux_Obj *RuxExecWriteVar(Rux_Interp *interp, const unsigned char *pc, Rux_Obj **tosPtr) {
    Interp *iPtr = RuxAsInterp(interp);
    int index = -1;             // the local slot, or -1 for a name on the stack
    bool element = false;       // a local array: the element name is part2Ptr
    Rux_Obj *part1Ptr = nullptr; // the name on the stack
    Rux_Obj *part2Ptr = nullptr; // the element name on the stack
    Rux_Obj *valuePtr = nullptr; // the value written, or the increment
    bool increment = false;
    bool immediate = false;
    int imm = 0;
    int flags = RUX_LEAVE_ERR_MSG;

    // The cases fall through to collect flags: an lappend ends up with both the list and the
    // append flag, an append with the append flag alone, a store with neither. The test for the
    // quick append further down depends on this.
    switch (*pc) {
    case INST_LAPPEND_SCALAR1:
        flags |= RUX_VAR_LIST_ELEMENT;
        [[fallthrough]];
    case INST_APPEND_SCALAR1:
        flags |= RUX_VAR_APPEND;
        [[fallthrough]];
    case INST_STORE_SCALAR1:
        // One unsigned byte, so the slot is 0 to 255 and cannot be mistaken for the -1 that stands
        // for a name on the stack.
        index = pc[1];
        valuePtr = *tosPtr;
        break;
    case INST_LAPPEND_SCALAR4:
        flags |= RUX_VAR_LIST_ELEMENT;
        [[fallthrough]];
    case INST_APPEND_SCALAR4:
        flags |= RUX_VAR_APPEND;
        [[fallthrough]];
    case INST_STORE_SCALAR4:
        // The wide forms differ from the narrow ones only in the four-byte index.
        index = static_cast<int>(RuxGetUInt4AtPtr(pc + 1));
        valuePtr = *tosPtr;
        break;
    case INST_LAPPEND_ARRAY1:
        flags |= RUX_VAR_LIST_ELEMENT;
        [[fallthrough]];
    case INST_APPEND_ARRAY1:
        flags |= RUX_VAR_APPEND;
        [[fallthrough]];
    case INST_STORE_ARRAY1:
        index = pc[1];
        element = true;
        // The element name was pushed before the value and so lies one below the top.
        part2Ptr = tosPtr[-1];
        valuePtr = *tosPtr;
        break;
    case INST_LAPPEND_ARRAY4:
        flags |= RUX_VAR_LIST_ELEMENT;
        [[fallthrough]];
    case INST_APPEND_ARRAY4:
        flags |= RUX_VAR_APPEND;
        [[fallthrough]];
    case INST_STORE_ARRAY4:
        index = static_cast<int>(RuxGetUInt4AtPtr(pc + 1));
        element = true;
        part2Ptr = tosPtr[-1];
        valuePtr = *tosPtr;
        break;
    case INST_LAPPEND_STK:
        flags |= RUX_VAR_LIST_ELEMENT;
        [[fallthrough]];
    case INST_APPEND_STK:
        flags |= RUX_VAR_APPEND;
        [[fallthrough]];
    case INST_STORE_SCALAR_STK:
    case INST_STORE_STK:
        part1Ptr = tosPtr[-1];
        valuePtr = *tosPtr;
        break;
    case INST_LAPPEND_ARRAY_STK:
        flags |= RUX_VAR_LIST_ELEMENT;
        [[fallthrough]];
    case INST_APPEND_ARRAY_STK:
        flags |= RUX_VAR_APPEND;
        [[fallthrough]];
    case INST_STORE_ARRAY_STK:
        // Pushed in the order array name, element name, value, which puts the array name deepest.
        part1Ptr = tosPtr[-2];
        part2Ptr = tosPtr[-1];
        valuePtr = *tosPtr;
        break;

    case INST_INCR_SCALAR1:
        increment = true;
        index = pc[1];
        valuePtr = *tosPtr;
        break;
    case INST_INCR_ARRAY1:
        increment = element = true;
        index = pc[1];
        part2Ptr = tosPtr[-1];
        valuePtr = *tosPtr;
        break;
    case INST_INCR_SCALAR_STK:
    case INST_INCR_STK:
        increment = true;
        part1Ptr = tosPtr[-1];
        valuePtr = *tosPtr;
        break;
    case INST_INCR_ARRAY_STK:
        increment = true;
        part1Ptr = tosPtr[-2];
        part2Ptr = tosPtr[-1];
        valuePtr = *tosPtr;
        break;
    case INST_INCR_SCALAR1_IMM:
        increment = immediate = true;
        index = pc[1];
        // The increment byte follows the index byte here; the stack forms have no index, so there
        // it comes directly after the opcode.
        imm = RuxGetInt1AtPtr(pc + 2);
        break;
    case INST_INCR_ARRAY1_IMM:
        increment = immediate = element = true;
        index = pc[1];
        imm = RuxGetInt1AtPtr(pc + 2);
        // An immediate increment takes no stack place, so the element name is on top and not one
        // below it.
        part2Ptr = *tosPtr;
        break;
    case INST_INCR_SCALAR_STK_IMM:
    case INST_INCR_STK_IMM:
        increment = immediate = true;
        imm = RuxGetInt1AtPtr(pc + 1);
        part1Ptr = *tosPtr;
        break;
    case INST_INCR_ARRAY_STK_IMM:
        increment = immediate = true;
        imm = RuxGetInt1AtPtr(pc + 1);
        part1Ptr = tosPtr[-1];
        part2Ptr = *tosPtr;
        break;
    default:
        Rux_Panic("RuxExecWriteVar: opcode %d writes no variable", static_cast<int>(*pc));
    }

    // The word goes into the look-up's error messages. An increment has to read the variable
    // first, so its failures are reported as reads.
    const char *operation = increment ? "read" : "set";
    Rux_Var *arrayPtr = nullptr;
    Rux_Var *varPtr;
    if (index >= 0) {
        varPtr = LocalSlot(iPtr, index);
        if (varPtr->flags & VF_LINK) {
            // The top-slot flag is looked at only on a link, so ordinary locals pay for a single
            // test.
            if (varPtr->flags & VF_TOP_SLOT) [[unlikely]] {
                // A top-level unit's slot: done as by name, where lappend is
                // the command.
                Rux_Var *slotPtr = varPtr;
                part1Ptr = RuxTopSlotName(iPtr, index);
                // From here on the variable goes by its name, so the calls below must get -1 and
                // not the slot number.
                index = -1;
                if (flags & RUX_VAR_LIST_ELEMENT) {
                    return TopSlotLappend(interp, slotPtr, part1Ptr, valuePtr);
                }
                // A link to a record in a hash table means the slot is bound, and the look-up by
                // name can be skipped. Otherwise the name is looked up, with creation allowed, and
                // the slot is bound for the next time.
                varPtr = slotPtr->value.linkPtr;
                if (RuxIsVarHashed(varPtr)) {
                    // Bound: the record a look-up of the name finds.
                    while (varPtr->flags & VF_LINK) {
                        varPtr = varPtr->value.linkPtr;
                    }
                    goto found;
                }
                varPtr = RuxObjLookupVarEx(interp, part1Ptr, nullptr, RUX_LEAVE_ERR_MSG, operation,
                                           1, 1, &arrayPtr);
                if (varPtr == nullptr) {
                    if (increment) {
                        Rux_AddErrorInfo(interp, "\n    (reading value of variable to increment)");
                    }
                    return nullptr;
                }
                RuxBindTopSlot(interp, slotPtr, part1Ptr);
                goto found;
            }
            // The first step is certain, as the link flag was tested above, so the loop checks
            // only after each hop.
            do {
                varPtr = varPtr->value.linkPtr;
            } while (varPtr->flags & VF_LINK);
        }
        if (element) {
            // The local is the array and the element becomes the variable. Both are kept, since
            // traces on either one decide how the write is done.
            arrayPtr = varPtr;
            varPtr = RuxLookupArrayElement(interp, nullptr, part2Ptr, RUX_LEAVE_ERR_MSG, operation,
                                           1, 1, arrayPtr, index);
            if (varPtr == nullptr) {
                return nullptr;
            }
        }
    } else {
        // part2Ptr is null for the plain names, so one look-up serves scalars, whole names and
        // separate element names alike.
        varPtr = RuxObjLookupVarEx(interp, part1Ptr, part2Ptr, RUX_LEAVE_ERR_MSG, operation, 1, 1,
                                   &arrayPtr);
        if (varPtr == nullptr) {
            if (increment) {
                Rux_AddErrorInfo(interp, "\n    (reading value of variable to increment)");
            }
            return nullptr;
        }
    }
found:
    if (!increment) {
        // Compares for the append flag alone: lappend carries it as well, but must add a list
        // element and not raw text.
        if ((flags & (RUX_VAR_APPEND | RUX_VAR_LIST_ELEMENT)) == RUX_VAR_APPEND) {
            // A negative code means that the quick append did not apply, and the general write
            // below does the work. Zero or more is final, success or error.
            if (const int code = RuxAppendToVarFast(interp, varPtr, arrayPtr, valuePtr); code >= 0) {
                return code == RUX_OK ? varPtr->value.objPtr : nullptr;
            }
        }
        // For a local, part1Ptr is null and the index identifies the variable; for a name on the
        // stack the index is -1.
        return RuxPtrSetVar(interp, varPtr, arrayPtr, part1Ptr, part2Ptr, valuePtr, flags, index);
    }
    if (!immediate) {
        return IncrementVar(interp, varPtr, arrayPtr, part1Ptr, part2Ptr, valuePtr, index);
    }
    // With 41 in the variable and an immediate of 1, 42 is stored without creating an object. A
    // sum that overflows, or a value that is no machine integer, drops to the general path below.
    if (IncrementableDirectly(varPtr, arrayPtr)) {
        // A machine integer that stays one needs no value for the increment.
        Rux_Obj *valuePtr = varPtr->value.objPtr;
        long sum;
        if (valuePtr->typePtr == &ruxIntType &&
            !__builtin_add_overflow(valuePtr->internalRep.longValue, static_cast<long>(imm),
                                    &sum)) {
            valuePtr = RuxSetVarSum(varPtr, sum);
            return valuePtr;
        }
    }
    Rux_Obj *incrPtr = Rux_NewIntObj(imm);
    // The increment is a fresh object, so it needs a holder while IncrementVar uses it; the
    // matching decrement lets it go on success and failure alike.
    Rux_IncrRefCount(incrPtr);
    Rux_Obj *resultPtr = IncrementVar(interp, varPtr, arrayPtr, part1Ptr, part2Ptr, incrPtr, index);
    Rux_DecrRefCount(incrPtr);
    return resultPtr;
}

// Answers 1 or 0 and has no error outcome: the look-ups are made without the message flag, and one
// that finds nothing counts as no.
int RuxExecVarExists(Rux_Interp *interp, const unsigned char *pc, Rux_Obj **tosPtr) {
    Interp *iPtr = RuxAsInterp(interp);
    Rux_Var *arrayPtr = nullptr;
    Rux_Var *varPtr;
    switch (*pc) {
    case INST_EXIST_SCALAR: {
        const int index = static_cast<int>(RuxGetUInt4AtPtr(pc + 1));
        varPtr = LocalVar(iPtr, index);
        return ExistsAfterTraces(interp, varPtr, nullptr, nullptr, nullptr, index);
    }
    case INST_EXIST_ARRAY: {
        const int index = static_cast<int>(RuxGetUInt4AtPtr(pc + 1));
        Rux_Obj *elemPtr = *tosPtr;
        arrayPtr = LocalVar(iPtr, index);
        // This holds only for a real array without read traces of its own. With such a trace the
        // element's record is needed even if the element is missing, because the trace may supply
        // the value.
        if (RuxIsVarArray(arrayPtr) && !(arrayPtr->flags & VF_TRACED_READ)) {
            // Answered without making the element when no trace can see.
            varPtr = RuxVarHashFindVar(arrayPtr->value.tablePtr, elemPtr);
            if (varPtr == nullptr || !(varPtr->flags & VF_TRACED_READ)) {
                // A record can be in the table without a value, so finding it is not enough.
                return varPtr != nullptr && !RuxIsVarUndefined(varPtr);
            }
        }
        // The array itself is not created here, only the element, so an undefined or scalar local
        // ends in a null and the answer 0.
        varPtr = RuxLookupArrayElement(interp, nullptr, elemPtr, 0, "access", 0, 1, arrayPtr, index);
        if (varPtr == nullptr) {
            return 0;
        }
        return ExistsAfterTraces(interp, varPtr, arrayPtr, nullptr, elemPtr, index);
    }
    case INST_EXIST_ARRAY_STK:
    case INST_EXIST_STK: {
        const bool hasElement = *pc == INST_EXIST_ARRAY_STK;
        Rux_Obj *part1Ptr = hasElement ? tosPtr[-1] : *tosPtr;
        Rux_Obj *part2Ptr = hasElement ? *tosPtr : nullptr;
        varPtr = RuxObjLookupVarEx(interp, part1Ptr, part2Ptr, 0, "access", 0, 1, &arrayPtr);
        if (varPtr == nullptr) {
            return 0;
        }
        return ExistsAfterTraces(interp, varPtr, arrayPtr, part1Ptr, part2Ptr, -1);
    }
    default:
        Rux_Panic("RuxExecVarExists: opcode %d tests no variable", static_cast<int>(*pc));
    }
}

// The byte after the opcode says whether a failure is reported. That is why the slot index of the
// local forms starts at pc + 2 and not at pc + 1.
int RuxExecUnsetVar(Rux_Interp *interp, const unsigned char *pc, Rux_Obj **tosPtr) {
    Interp *iPtr = RuxAsInterp(interp);
    const int flags = pc[1] != 0 ? RUX_LEAVE_ERR_MSG : 0;
    int result;
    switch (*pc) {
    case INST_UNSET_SCALAR: {
        const int index = static_cast<int>(RuxGetUInt4AtPtr(pc + 2));
        Rux_Var *varPtr = LocalVar(iPtr, index);
        if (UnsettableDirectly(varPtr)) {
            if (varPtr->value.objPtr != nullptr) {
                Rux_Obj *valuePtr = varPtr->value.objPtr;
                // The variable is emptied before the reference is dropped, so it never points at
                // an object that has just been freed.
                varPtr->value.objPtr = nullptr;
                Rux_DecrRefCount(valuePtr);
                return RUX_OK;
            }
            // Unsetting a variable that has no value is fine when failures are not reported.
            // Otherwise it goes on to RuxPtrUnsetVar for the error.
            if (flags == 0) {
                return RUX_OK;
            }
        }
        result = RuxPtrUnsetVar(interp, varPtr, nullptr, nullptr, nullptr, flags, index);
        break;
    }
    case INST_UNSET_ARRAY: {
        const int index = static_cast<int>(RuxGetUInt4AtPtr(pc + 2));
        Rux_Obj *elemPtr = *tosPtr;
        Rux_Var *arrayPtr = LocalVar(iPtr, index);
        // Elements live in their array's table, so only a missing one can be
        // passed over here: clearing one in place would leave its entry.
        if (flags == 0 && RuxIsVarArray(arrayPtr) && !(arrayPtr->flags & VF_TRACED_UNSET) &&
            RuxVarHashFindVar(arrayPtr->value.tablePtr, elemPtr) == nullptr) {
            return RUX_OK;
        }
        Rux_Var *varPtr = RuxLookupArrayElement(interp, nullptr, elemPtr, flags, "unset", 0, 0,
                                                arrayPtr, index);
        // A null from the look-up counts as an error here, which the last line of the function
        // hides when failures are not reported.
        result = varPtr == nullptr ? RUX_ERROR
                                   : RuxPtrUnsetVar(interp, varPtr, arrayPtr, nullptr, elemPtr,
                                                    flags, index);
        break;
    }
    case INST_UNSET_ARRAY_STK:
        result = RuxObjUnsetVar2(interp, tosPtr[-1], *tosPtr, flags);
        break;
    case INST_UNSET_STK:
        result = RuxObjUnsetVar2(interp, *tosPtr, nullptr, flags);
        break;
    default:
        Rux_Panic("RuxExecUnsetVar: opcode %d unsets no variable", static_cast<int>(*pc));
    }
    // Without the reporting flag every outcome becomes success, including a failed look-up.
    return flags != 0 ? result : RUX_OK;
}

// Each case finds the target in its own way and leaves it in otherPtr; the shared end links the
// local slot to it. The variable name is on top of the stack, and for the two upvar forms the
// frame or namespace lies below it.
int RuxExecLinkVar(Rux_Interp *interp, const unsigned char *pc, Rux_Obj **tosPtr) {
    Interp *iPtr = RuxAsInterp(interp);
    const int index = static_cast<int>(RuxGetUInt4AtPtr(pc + 1));
    Rux_Obj *namePtr = *tosPtr;
    Rux_Var *arrayPtr = nullptr;
    Rux_Var *otherPtr;
    switch (*pc) {
    case INST_UPVAR: {
        CallFrame *framePtr;
        if (RuxObjGetFrame(interp, tosPtr[-1], &framePtr) == -1) {
            return RUX_ERROR;
        }
        CallFrame *savedFramePtr = iPtr->variableFrame;
        // The look-up works in the current variable frame, so the other frame is put in its place
        // for one call. It has to be restored before LinkLocal, which finds the slot through the
        // same field, and it is restored even when the look-up fails.
        iPtr->variableFrame = framePtr;
        otherPtr = RuxObjLookupVarEx(interp, namePtr, nullptr, RUX_LEAVE_ERR_MSG, "access", 1, 1,
                                     &arrayPtr);
        iPtr->variableFrame = savedFramePtr;
        break;
    }
    case INST_NSUPVAR: {
        Namespace *nsPtr;
        if (RuxGetNamespaceFromObj(interp, tosPtr[-1], &nsPtr) != RUX_OK) {
            return RUX_ERROR;
        }
        CallFrame *framePtr = iPtr->variableFrame;
        Namespace *savedNsPtr = framePtr->namespacePtr;
        // The frame stays and only its namespace is swapped, so that a namespace-only look-up
        // resolves the name there. The old one is put back before the result is tested.
        framePtr->namespacePtr = nsPtr;
        otherPtr = RuxObjLookupVarEx(interp, namePtr, nullptr,
                                     RUX_NAMESPACE_ONLY | RUX_LEAVE_ERR_MSG, "access", 1, 1,
                                     &arrayPtr);
        framePtr->namespacePtr = savedNsPtr;
        break;
    }
    case INST_VARIABLE:
        // Looked up and refused in the words of the variable command, whose
        // compiled form this is.
        otherPtr = RuxObjLookupVarEx(interp, namePtr, nullptr,
                                     RUX_NAMESPACE_ONLY | RUX_LEAVE_ERR_MSG, "define", 1, 0,
                                     &arrayPtr);
        // An element can show up in two ways: the name has an element part, which sets arrayPtr,
        // or a plain name leads through a link to an element. Both are refused, and an element
        // found by its own name is offered for cleanup, as the look-up may just have made it.
        if (arrayPtr != nullptr || (otherPtr != nullptr && RuxIsVarElement(otherPtr))) {
            if (otherPtr != nullptr && arrayPtr != nullptr) {
                RuxCleanupVar(otherPtr, arrayPtr);
            }
            RuxObjVarErrMsg(interp, namePtr, nullptr, "define", isArrayElement, -1);
            Rux_SetErrorCode(interp, "RUX", "UPVAR", "LOCAL_ELEMENT", nullptr);
            return RUX_ERROR;
        }
        // A record whose namespace is gone, reached through a link, has no
        // table left to release the declaration's hold.
        if (otherPtr != nullptr && !(otherPtr->flags & VF_DECLARED) &&
            !RuxIsVarEntryGone(otherPtr)) {
            // The flag makes the hold a one-time matter: declaring the same variable twice sets it
            // once and takes one hold.
            otherPtr->flags |= VF_DECLARED;
            RuxHoldVar(otherPtr);
        }
        break;
    default:
        Rux_Panic("RuxExecLinkVar: opcode %d links no variable", static_cast<int>(*pc));
    }
    // Serves all three cases; the look-ups were asked to leave their message.
    if (otherPtr == nullptr) {
        return RUX_ERROR;
    }
    int result = LinkLocal(interp, index, otherPtr);
    if (result != RUX_OK) {
        // The look-up may have created the target only for this link. When the link is refused,
        // cleanup can remove a record that is still unused.
        RuxCleanupVar(otherPtr, arrayPtr);
    }
    return result;
}

// Returns 1 for an array, 0 for anything else or nothing, and -1 when an array trace failed.
int RuxExecArrayExists(Rux_Interp *interp, const unsigned char *pc, Rux_Obj **tosPtr) {
    Interp *iPtr = RuxAsInterp(interp);
    Rux_Obj *namePtr = nullptr;
    int index = -1;
    Rux_Var *arrayPtr = nullptr;
    Rux_Var *varPtr;
    if (*pc == INST_ARRAY_EXISTS_IMM) {
        index = static_cast<int>(RuxGetUInt4AtPtr(pc + 1));
        varPtr = LocalVar(iPtr, index);
    } else {
        namePtr = *tosPtr;
        varPtr = RuxObjLookupVarEx(interp, namePtr, nullptr, 0, nullptr, 0, 0, &arrayPtr);
        if (varPtr == nullptr) {
            return 0;
        }
    }
    // An undefined variable gets its array traces run too, since a trace may be what fills the
    // array. A scalar skips them, as its answer is already no.
    if ((varPtr->flags & VF_TRACED_ARRAY) && (RuxIsVarArray(varPtr) || RuxIsVarUndefined(varPtr))) {
        int code = RuxObjCallVarTraces(interp, arrayPtr, varPtr, namePtr, nullptr,
                                       RUX_GLOBAL_ONLY | RUX_NAMESPACE_ONLY | RUX_LEAVE_ERR_MSG |
                                           RUX_VTRACE_ARRAY,
                                       1, index);
        // The record is cleaned up before the code is turned into an answer, so a failed trace
        // does not leave an empty record behind either.
        if (RuxIsVarUndefined(varPtr)) {
            RuxCleanupVar(varPtr, arrayPtr);
            return code == RUX_OK ? 0 : -1;
        }
        if (code != RUX_OK) {
            return -1;
        }
    }
    // Tested only now because a trace may have turned the variable into an array or unset it.
    return RuxIsVarArray(varPtr) && !RuxIsVarUndefined(varPtr);
}

// Turns an undefined variable into an empty array. One that is an array already is left untouched
// with its elements, so running this again does no harm.
int RuxExecArrayMake(Rux_Interp *interp, const unsigned char *pc, Rux_Obj **tosPtr) {
    Interp *iPtr = RuxAsInterp(interp);
    Rux_Obj *namePtr = nullptr;
    int index = -1;
    Rux_Var *varPtr;
    if (*pc == INST_ARRAY_MAKE_IMM) {
        index = static_cast<int>(RuxGetUInt4AtPtr(pc + 1));
        varPtr = LocalVar(iPtr, index);
    } else {
        namePtr = *tosPtr;
        Rux_Var *arrayPtr;
        varPtr = RuxObjLookupVarEx(interp, namePtr, nullptr, RUX_LEAVE_ERR_MSG, "set", 1, 0,
                                   &arrayPtr);
        if (varPtr == nullptr) {
            return RUX_ERROR;
        }
    }
    if (RuxIsVarArray(varPtr)) {
        return RUX_OK;
    }
    // A record left by a deleted namespace has no table to say whose the
    // new one would be.
    if (RuxIsVarElement(varPtr) || !RuxIsVarUndefined(varPtr) || RuxIsVarEntryGone(varPtr)) {
        RuxObjVarErrMsg(interp, namePtr, nullptr, "array set",
                        RuxIsVarEntryGone(varPtr) && RuxIsVarUndefined(varPtr) ? danglingVar
                                                                                : needArray,
                        index);
        Rux_SetErrorCode(interp, "RUX", "WRITE", "ARRAY", nullptr);
        return RUX_ERROR;
    }
    auto *tablePtr = reinterpret_cast<VarHashTable *>(Rux_Alloc(sizeof(VarHashTable)));
    // The new table takes its namespace from the table the variable lives in. A compiled local
    // lives in no table, so it passes null.
    RuxInitVarHashTable(tablePtr,
                        RuxIsVarHashed(varPtr) ? RuxVarHashTableOf(varPtr)->namespacePtr : nullptr);
    // The checks above have left only an undefined variable here, so storing the table pointer
    // overwrites no value that would need releasing.
    varPtr->flags = (varPtr->flags & ~(VF_ARRAY | VF_LINK)) | VF_ARRAY;
    varPtr->value.tablePtr = tablePtr;
    return RUX_OK;
}
