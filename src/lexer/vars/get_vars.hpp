#pragma once
// The variable table: every distinct variable name gets an 8-byte stack slot, in order of
// first appearance, before any code is written.

#include "lexer/lexer.hpp"

namespace lexer {

void count_vars(lex_context* ctx);
void get_vars(lex_context* ctx);
// One step: true if a filled entry has the name, else false after growing the count by one.
bool got_var(lex_context* ctx, const char* name);
// Set by the fuzz target: get_vars then checks every lookup of the index against the scan
// and traps at the first that differs.
extern constinit bool cross_check_index;

} // namespace lexer
