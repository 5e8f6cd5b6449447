/*
 * Checks the exact text of the instruction emitters by capturing what they print and comparing it
 * with the expected lines. The emitters need no lexer context, so offsets, registers and states
 * are passed in directly.
 */
#include <cstdint>
#include <gtest/gtest.h>
#include <string>

#include "lexer/lex_load.hpp"
#include "lexer/vars/insert_var.hpp"
#include "parse/token/token.hpp"
#include "support/capture.hpp"

namespace {

using testing_support::captured;

// All calls share one capture, so the test also fixes that each emitter ends its own line and
// leaves nothing over for the next.
TEST(emitter_test, the_ten_line_emitters_write_their_lines) {
    const std::string out = captured([] {
        lexer::xor_reg(lexer::REG_RAX);
        lexer::load_rax_var(24);
        lexer::op_var_rax(24, parse::tok_add);
        lexer::op_const_rax("7", parse::tok_sub);
        // Passing rdi shows that the register argument is really used; with rax, a hard-coded name
        // would go unnoticed.
        lexer::load_var_reg(24, lexer::REG_RDI);
        lexer::load_reg_var(24, lexer::REG_RDI);
        lexer::load_var_rax(24);
        lexer::sub_var_rax(24);
        lexer::add_rax_var(24);
        lexer::sub_rax_var(24);
    });
    EXPECT_EQ(out, "xor rax, rax\n"
                   "mov [rbp-24], rax\n"
                   "add rax, [rbp-24]\n"
                   "sub rax, 7\n"
                   "mov [rbp-24], rdi\n"
                   "mov rdi, [rbp-24]\n"
                   "mov rax, [rbp-24]\n"
                   "\n"
                   "sub rax, [rbp-24]\n"
                   "add [rbp-24], rax\n"
                   "sub [rbp-24], rax\n");
}

// The translation state is the operator: the start state and every type but tok_sub add.
TEST(emitter_test, only_tok_sub_subtracts) {
    // These are the start state and every token type but tok_sub; a new type would need adding
    // here.
    for (parse::token_type op : {lexer::state_start, parse::tok_load, parse::tok_var,
                                 parse::tok_const, parse::tok_add, parse::tok_func}) {
        EXPECT_EQ(captured([op] { lexer::op_var_rax(8, op); }), "add rax, [rbp-8]\n") << op;
        EXPECT_EQ(captured([op] { lexer::op_const_rax("1", op); }), "add rax, 1\n") << op;
    }
    // Offset 104 is the slot of the 13th variable, 8 * 13, and checks a number of three digits.
    EXPECT_EQ(captured([] { lexer::op_var_rax(104, parse::tok_sub); }), "sub rax, [rbp-104]\n");
    EXPECT_EQ(captured([] { lexer::op_const_rax("1", parse::tok_sub); }), "sub rax, 1\n");
}

// Leading zeros would vanish if the constant were converted to a number and back.
TEST(emitter_test, operands_are_written_unchanged) {
    EXPECT_EQ(captured([] { lexer::op_const_rax("007", lexer::state_start); }), "add rax, 007\n");
    // 300 digits fit no machine integer, so the line comes out right only if the text is passed
    // through whole, without a conversion or a short fixed buffer.
    const std::string long_constant(300, '9');
    EXPECT_EQ(captured([&] { lexer::op_const_rax(long_constant.c_str(), parse::tok_sub); }),
              "sub rax, " + long_constant + "\n");
}

} // namespace
