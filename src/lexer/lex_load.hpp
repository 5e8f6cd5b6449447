#pragma once
// Assignment statements: a variable, "=", then operands joined by "+" and "-".

#include <cstdint>

#include "lexer/lexer.hpp"
#include "parse/token/token.hpp"

namespace lexer {

// The translation state is the type of the token consumed last, or this before the first
// operand: all ones, -1 as a signed code, the type of no token. It is also the operator the
// emitters get, and like every type but tok_sub it adds.
inline constexpr auto state_start = static_cast<parse::token_type>(UINT64_MAX);

bool is_load(const parse::expression* e);
bool lex_load(lex_context* ctx);
parse::token_type process_token(lex_context* ctx, const parse::token* t, parse::token_type state);
void process_var(lex_context* ctx, const parse::token* t, parse::token_type state);

} // namespace lexer
