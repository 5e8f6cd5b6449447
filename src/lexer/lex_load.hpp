#pragma once
// Assignment statements: a variable, "=", then operands joined by "+" and "-".

#include <cstdint>

#include "lexer/lexer.hpp"

namespace lexer {

int64_t is_load(const parse::expression* e);
int64_t lex_load(lex_context* ctx);
int64_t process_token(lex_context* ctx, const parse::token* t, int64_t state);
void process_var(lex_context* ctx, const char* text, int64_t state);

} // namespace lexer
