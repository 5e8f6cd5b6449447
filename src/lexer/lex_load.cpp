/*
 * Translates an assignment in one pass: rax is cleared, each operand is added to or subtracted
 * from it, and the result is stored in the target's slot. The type of the token consumed last
 * carries over between steps and decides what may follow.
 */
#include "lexer/lex_load.hpp"

#include "lexer/lex_err.hpp"
#include "lexer/vars/insert_var.hpp"

namespace lexer {

using parse::tok_add;
using parse::tok_const;
using parse::tok_load;
using parse::tok_sub;
using parse::tok_var;
using parse::token_type;

namespace {
bool expects_operator(token_type state) {
    return state == tok_var || state == tok_const;
}
} // namespace

bool is_load(const parse::expression* e) {
    return e->count >= 2 && e->tokens[0].type == tok_var && e->tokens[1].type == tok_load;
}

bool lex_load(lex_context* ctx) {
    const parse::expression& e = current_expression(ctx);
    if (!is_load(&e)) return false;

    const uint64_t target = token_offset(ctx, 0);
    xor_reg(REG_RAX);
    token_type state = state_start;
    for (uint64_t i = 2; i < e.count; ++i)
        state = process_token(ctx, &e.tokens[i], state);
    // A trailing operator is harmless: the final state is not examined.
    load_rax_var(target);
    return true;
}

// For "a = b - 3", state_start adds b, the minus becomes the state, and 3 is then subtracted.
token_type process_token(lex_context* ctx, const parse::token* t, token_type state) {
    if (expects_operator(state)) {
        if (t->type == tok_add || t->type == tok_sub) return t->type;
        lex_eexpect(tok_add);
    }
    if (t->type == tok_var) {
        process_var(ctx, t, state);
        return tok_var;
    }
    if (t->type == tok_const) {
        op_const_rax(t->text, state);
        return tok_const;
    }
    lex_eexpect(tok_var);
}

// t must point into the current expression's tokens, since its distance from their start is the
// index token_offset needs.
void process_var(lex_context* ctx, const parse::token* t, token_type state) {
    op_var_rax(token_offset(ctx, static_cast<uint64_t>(t - current_expression(ctx).tokens)), state);
}

} // namespace lexer
