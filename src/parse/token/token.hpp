#pragma once
// A token is one word of a line with its kind. The codes are shared with the lexer, which
// keeps them as its translation state; 4 selects subtraction.

#include <cstdint>

namespace parse {

enum token_type : uint64_t {
    tok_load = 0,
    tok_var = 1,
    tok_const = 2,
    tok_add = 3,
    tok_sub = 4,
    tok_func = 5,
};

struct token {
    token_type type;
    char* text; // where the word lies in the source: it ends at its space, newline or NUL
};

inline constexpr char OP_ASSIGN[] = "=";
inline constexpr char OP_SUB[] = "-";
inline constexpr char OP_ADD[] = "+";
inline constexpr char OP_PRINT[] = "print";

inline constexpr char VAL_OP_LOAD[] = "operator '='";
inline constexpr char VAL_VAR[] = "variable";
inline constexpr char VAL_CONST[] = "const";
inline constexpr char VAL_OP_ADD[] = "operator '+'";
inline constexpr char VAL_OP_SUB[] = "operator '-'";
inline constexpr char VAL_FUNC[] = "function call";

token* token_alloc(uint64_t count);
token* parse(char* const* words);
token_type classify(const char* word);

void print_token_type(token_type type);
void print_tokens(const token* tokens, uint64_t count);

} // namespace parse
