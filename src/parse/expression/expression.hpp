#pragma once
// One expression per source line: its word count and its token array.

#include <cstdint>

#include "parse/token/token.hpp"

namespace parse {

struct expression {
    uint64_t reserved0; // never read or written: stays zero
    uint64_t count;
    token* tokens;
    uint64_t reserved1;
};

inline constexpr char header[] = "\n---------\nExpr \n---------";

expression* create_expressions(const char* text, uint32_t* count_out);
void print_expression(const expression* e);

} // namespace parse
