#pragma once
// The translator: the run's one context, the statement loop and the variable look-up.

#include <cstdint>

#include "parse/expression/expression.hpp"

namespace lexer {

struct var_entry {
    const char* name; // the text of the token where the name first occurs
    uint64_t offset;  // 8 * (position + 1)
};
static_assert(sizeof(var_entry) == 16);

struct lex_context {
    uint32_t expression_count;
    uint32_t variable_count;
    parse::expression* expressions;
    var_entry* variables;
    uint32_t current; // never set before the loop: the block comes zero-filled
};

inline constexpr uint64_t lex_context_size = 64;
static_assert(sizeof(lex_context) <= lex_context_size);

void lex(const char* text);
uint64_t look_up_var(const lex_context* ctx, const char* name);

inline const parse::expression& current_expression(const lex_context* ctx) {
    return ctx->expressions[ctx->current];
}

} // namespace lexer
