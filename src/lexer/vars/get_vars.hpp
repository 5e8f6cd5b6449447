#pragma once
// The variable table: every distinct variable name gets an 8-byte stack slot, in order of
// first appearance, before any code is written.

#include "lexer/lexer.hpp"

namespace lexer {

void count_vars(lex_context* ctx);
void get_vars(lex_context* ctx);
// Searches and grows in one step: true when a filled entry has the name, else false with
// the count already raised by one, so that the caller fills entry count - 1.
bool got_var(lex_context* ctx, const char* name);

} // namespace lexer
