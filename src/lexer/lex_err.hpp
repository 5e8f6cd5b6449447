#pragma once
// The lexer's errors: each writes its message and ends the run with status 1.

#include "parse/token/token.hpp"

namespace lexer {

inline constexpr char EUNDEFINED[] = "\n[LEX_ERROR] undefined: ";
inline constexpr char EEXPECT[] = "\n[LEX_ERROR] expected: ";

[[noreturn]] void lex_eundefined(const char* name);
[[noreturn]] void lex_eexpect(parse::token_type expected);

} // namespace lexer
