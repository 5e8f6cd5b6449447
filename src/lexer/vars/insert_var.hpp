#pragma once
// Instruction emitters: each line goes out piece by piece, never assembled in memory. The
// names do not say which way a line moves: the comment above each one shows what it
// writes, N standing for the offset in decimal.

#include <cstdint>

#include "parse/token/token.hpp"

namespace lexer {

inline constexpr char INST_MOV[] = "mov ";
inline constexpr char INST_ADD[] = "add ";
inline constexpr char INST_SUB[] = "sub ";
inline constexpr char INST_XOR[] = "xor ";
inline constexpr char OPEN_STACK_VAR[] = "[rbp-";
inline constexpr char CLOSE_STACK_VAR[] = "]";
inline constexpr char SEP_INST[] = ", ";
inline constexpr char REG_RAX[] = "rax";
// The program does not use it today.
inline constexpr char REG_RDI[] = "rdi";

// "mov "
void insert_mov();
// "add "
void insert_add();
// "sub "
void insert_sub();
// "xor "
void insert_xor();
// "[rbp-N]"
void insert_var(uint64_t offset);
// "[rbp-N]\n"
void insert_var_endl(uint64_t offset);

// xor reg, reg
void xor_reg(const char* reg);
// mov [rbp-N], rax
void load_rax_var(uint64_t offset);
// add rax, [rbp-N]   (sub for tok_sub alone)
void op_var_rax(uint64_t offset, parse::token_type op);
// add rax, text      (sub for tok_sub alone)
void op_const_rax(const char* text, parse::token_type op);
// mov [rbp-N], reg
void load_var_reg(uint64_t offset, const char* reg);
// mov reg, [rbp-N]   (the program does not call it today)
void load_reg_var(uint64_t offset, const char* reg);
// mov rax, [rbp-N] and an empty line   (the program does not call it today)
void load_var_rax(uint64_t offset);
// sub rax, [rbp-N]   (the program does not call it today)
void sub_var_rax(uint64_t offset);
// add [rbp-N], rax   (the program does not call it today)
void add_rax_var(uint64_t offset);
// sub [rbp-N], rax   (the program does not call it today)
void sub_rax_var(uint64_t offset);

} // namespace lexer
