#pragma once
// Call statements: every line that is no assignment names a function with one argument.

#include <cstdint>

#include "lexer/lexer.hpp"

namespace lexer {

inline constexpr char func_syms[] = "putnumber";

// A count followed by that many names; fixed for the whole run.
struct function_table {
    uint64_t count;
    const char* names[1];
};
inline constexpr function_table ftable = {1, {func_syms}};

inline constexpr char err_func_args_message[] = "[FUNC_ERROR]invalid argument";

// A call has no code, so no call statement is translated: every path ends the run.
[[noreturn]] void lex_func_call(lex_context* ctx);
[[noreturn]] void is_func_call(lex_context* ctx);
void look_up_func(const char* name);
[[noreturn]] void err_func_args();

} // namespace lexer
