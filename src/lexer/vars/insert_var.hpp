#pragma once
// Instruction emitters: each line goes out piece by piece, never assembled in memory.

#include <cstdint>

namespace lexer {

inline constexpr char INST_MOV[] = "mov ";
inline constexpr char INST_ADD[] = "add ";
inline constexpr char INST_SUB[] = "sub ";
inline constexpr char INST_XOR[] = "xor ";
inline constexpr char OPEN_STACK_VAR[] = "[rbp-";
inline constexpr char CLOSE_STACK_VAR[] = "]";
inline constexpr char SEP_INST[] = ", ";
inline constexpr char REG_RAX[] = "rax";
inline constexpr char REG_RDI[] = "rdi";

void insert_mov();
void insert_add();
void insert_sub();
void insert_xor();
void insert_var(uint64_t offset);
void insert_var_endl(uint64_t offset);

void xor_reg(const char* reg);
void load_rax_var(uint64_t offset);
void op_var_rax(uint64_t offset, int64_t op);
void op_const_rax(const char* text, int64_t op);
void load_var_reg(uint64_t offset, const char* reg);
void load_reg_var(uint64_t offset, const char* reg);
void load_var_rax(uint64_t offset);
void sub_var_rax(uint64_t offset);
void add_rax_var(uint64_t offset);
void sub_rax_var(uint64_t offset);

} // namespace lexer
