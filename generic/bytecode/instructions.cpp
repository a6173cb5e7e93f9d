// instructions.cpp - the instruction table every producer and reader of
// bytecode consults: names, lengths, stack effects and operand kinds.
//
// The rows come from instructions.def; the checks below make a row whose
// opcode is out of place or whose length disagrees with its operands fail
// to compile instead of miscoding.
#include "ruxCompile.h"

namespace {

constexpr int CountOperands(OperandKind first, OperandKind second) {
    return (first != OPERAND_NONE) + (second != OPERAND_NONE);
}

constexpr bool IsCount(OperandKind kind) {
    return kind == OPERAND_UNSIGNED8 || kind == OPERAND_UNSIGNED32;
}

#define RUX_INSTRUCTION(id, name, opcode, length, pops, pushes, kind1, kind2, words, text,       \
                        synopsis)                                                                \
    static_assert(length == 1 + RuxOperandWidth(OPERAND_##kind1) + RuxOperandWidth(OPERAND_##kind2), \
                  name " has a length that disagrees with its operands");                 \
    static_assert(OPERAND_##kind1 != OPERAND_NONE || OPERAND_##kind2 == OPERAND_NONE,       \
                  name " has a second operand without a first");                           \
    static_assert(!RuxCountIsN(RUX_COUNT_##pops) || IsCount(OPERAND_##kind1),                 \
                  name " pops a count without a count operand");                          \
    static_assert(!RuxCountIsN(RUX_COUNT_##pops) || RUX_COUNT_##pushes == 1 ||              \
                      RuxCountIsN(RUX_COUNT_##pushes),                                     \
                  name " pops a count but pushes neither one result nor a count");        \
    static_assert(!RuxCountIsN(RUX_COUNT_##pushes) || RuxCountIsN(RUX_COUNT_##pops),          \
                  name " pushes a count but pops none");                                  \
    static_assert(RUX_COUNT_##words == RUX_COUNT_N || !RuxCountIsN(RUX_COUNT_##words),       \
                  name " shows a count of words other than the operand");                \
    static_assert(RUX_COUNT_##words != RUX_COUNT_N || IsCount(OPERAND_##kind1),              \
                  name " shows a count of words without a count operand");               \
    static_assert(sizeof(synopsis) > 1, name " has no synopsis");
#include "instructions.def"
#undef RUX_INSTRUCTION

// Every row's opcode is its position: counting rows while expanding them
// must reproduce the opcode column.
constexpr int kOpcodes[] = {
#define RUX_INSTRUCTION(id, name, opcode, length, pops, pushes, kind1, kind2, words, text,       \
                        synopsis)                                                                \
    opcode,
#include "instructions.def"
#undef RUX_INSTRUCTION
};

constexpr bool OpcodesInOrder() {
    for (int i = 0; i < static_cast<int>(sizeof kOpcodes / sizeof kOpcodes[0]); i++) {
        if (kOpcodes[i] != i) {
            return false;
        }
    }
    return true;
}

static_assert(OpcodesInOrder(), "instruction rows out of opcode order");
static_assert(sizeof kOpcodes / sizeof kOpcodes[0] == RUX_LAST_INST_OPCODE + 1);

} // namespace

extern "C" {

const InstructionInfo ruxInstructionTable[] = {
#define RUX_INSTRUCTION(id, name, opcode, length, pops, pushes, kind1, kind2, words, text,       \
                        synopsis)                                                                \
    {name, length, RuxStackEffectOf(RUX_COUNT_##pops, RUX_COUNT_##pushes),                   \
     CountOperands(OPERAND_##kind1, OPERAND_##kind2), {OPERAND_##kind1, OPERAND_##kind2}},
#include "instructions.def"
#undef RUX_INSTRUCTION
    {nullptr, 0, 0, 0, {0, 0}},
};

const InstructionInfo *RuxGetInstructionTable(void) { return ruxInstructionTable; }

} // extern "C"
