/*
 * Writes assembly text straight to the output, so the order of calls is the order of the text.
 * Small pieces (mnemonic, slot, separator) are joined by two helpers that fix the operand order
 * and end the line. The destination comes first, so slot_then_reg changes memory and reg_then_slot
 * changes the register.
 */
#include "lexer/vars/insert_var.hpp"

#include "core/print/print.hpp"
#include "parse/token/token.hpp"

namespace lexer {

using core::putchar;
using core::putendl;
using core::putstr;

void insert_mov() {
    putstr(INST_MOV);
}
void insert_add() {
    putstr(INST_ADD);
}
void insert_sub() {
    putstr(INST_SUB);
}
void insert_xor() {
    putstr(INST_XOR);
}

// Offset 16 gives "[rbp-16]", with no newline, so a separator and register can follow.
void insert_var(uint64_t offset) {
    putstr(OPEN_STACK_VAR);
    core::putnumber(static_cast<int64_t>(offset));
    putstr(CLOSE_STACK_VAR);
}

void insert_var_endl(uint64_t offset) {
    insert_var(offset);
    putchar('\n');
}

namespace {
// Callers may pass a state that is no operator, such as the one before the first operand; it must
// add.
void insert_op(parse::token_type op) {
    if (op == parse::tok_sub)
        insert_sub();
    else
        insert_add();
}

// The two operand orders every line emitter is made of, after its mnemonic.
void slot_then_reg(uint64_t offset, const char* reg) {
    insert_var(offset);
    putstr(SEP_INST);
    putendl(reg);
}

void reg_then_slot(const char* reg, uint64_t offset) {
    putstr(reg);
    putstr(SEP_INST);
    insert_var_endl(offset);
}
} // namespace

void xor_reg(const char* reg) {
    insert_xor();
    putstr(reg);
    putstr(SEP_INST);
    putendl(reg);
}

void load_rax_var(uint64_t offset) {
    load_var_reg(offset, REG_RAX);
}

void op_var_rax(uint64_t offset, parse::token_type op) {
    insert_op(op);
    reg_then_slot(REG_RAX, offset);
}

// The constant goes out as its source text, without conversion to a number.
void op_const_rax(const char* text, parse::token_type op) {
    insert_op(op);
    putstr(REG_RAX);
    putstr(SEP_INST);
    core::putwordendl(text);
}

void load_var_reg(uint64_t offset, const char* reg) {
    insert_mov();
    slot_then_reg(offset, reg);
}

void load_reg_var(uint64_t offset, const char* reg) {
    insert_mov();
    reg_then_slot(reg, offset);
}

void load_var_rax(uint64_t offset) {
    load_reg_var(offset, REG_RAX);
    // reg_then_slot has already ended the line, so this newline makes the empty one.
    putchar('\n');
}

void sub_var_rax(uint64_t offset) {
    op_var_rax(offset, parse::tok_sub);
}

void add_rax_var(uint64_t offset) {
    insert_add();
    slot_then_reg(offset, REG_RAX);
}

void sub_rax_var(uint64_t offset) {
    insert_sub();
    slot_then_reg(offset, REG_RAX);
}

} // namespace lexer
