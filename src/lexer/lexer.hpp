#pragma once
// The translator: the run's one context, the statement loop and the variable look-up.

#include <cstdint>

#include "parse/expression/expression.hpp"

namespace lexer {

struct var_entry {
    const char* name; // the text of the token where the name first occurs
    uint64_t offset;  // 8 * (position + 1)
};

struct name_index;

struct lex_context {
    uint32_t expression_count;
    uint32_t variable_count;
    parse::expression* expressions;
    var_entry* variables;
    uint32_t current;    // never set before the loop: relies on malloc's zero fill
    uint64_t token_base; // the current expression's first token's number: zero-filled too
    name_index* index;   // null where its memory could not be had: lookups scan the table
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
// The filled entry with that name, or null: through the index where there is one.
const var_entry* find_var(const lex_context* ctx, const char* name);
// The same by a scan of the table in order, the index's fallback.
const var_entry* scan_var(const lex_context* ctx, const char* name);
// The stack offset of token t of the current expression: what the table's building found
// for it, without a second lookup where the index kept that.
uint64_t token_offset(const lex_context* ctx, uint64_t t);

inline const parse::expression& current_expression(const lex_context* ctx) {
    return ctx->expressions[ctx->current];
}

} // namespace lexer
