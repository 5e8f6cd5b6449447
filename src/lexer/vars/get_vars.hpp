#pragma once
// The variable table: every distinct variable name gets an 8-byte stack slot, in order of
// first appearance, before any code is written.

#include <cstdint>

#include "lexer/lexer.hpp"

namespace lexer {

void count_vars(lex_context* ctx);
void get_vars(lex_context* ctx);
int64_t got_var(lex_context* ctx, const char* name);

} // namespace lexer
