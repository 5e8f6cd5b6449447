#pragma once
// The translator: the run's one context, the statement loop and the variable look-up.

#include <cstdint>

#include "parse/expression/expression.hpp"

namespace lexer {

struct var_entry {
    const char* name; // the text of the token where the name first occurs
    uint64_t offset;  // 8 * (position + 1)
};

struct lex_context {
    uint32_t expression_count;
    uint32_t variable_count;
    parse::expression* expressions;
    var_entry* variables;
    uint32_t current; // never set before the loop: relies on malloc's zero fill
};

inline constexpr uint64_t lex_context_size = 64;
static_assert(sizeof(lex_context) <= lex_context_size);

// The trace shows the size of every request, so these are output: changing one changes
// every golden file.
static_assert(sizeof(parse::token) == 16);
static_assert(sizeof(parse::expression) == 32);
static_assert(sizeof(var_entry) == 16);
static_assert(lex_context_size == 64);
static_assert(sizeof(char*) == 8 && sizeof(char**) == 8); // a word list's or table's slot

void lex(const char* text);
uint64_t look_up_var(const lex_context* ctx, const char* name);
// The filled entry with that name, or null: the one scan behind got_var and look_up_var.
const var_entry* find_var(const lex_context* ctx, const char* name);

inline const parse::expression& current_expression(const lex_context* ctx) {
    return ctx->expressions[ctx->current];
}

} // namespace lexer
