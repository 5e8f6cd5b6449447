/*
 * Prints tokens in readable form for the parse dump; the lexer's "expected" error borrows
 * print_token_type for its last word.
 */
#include "core/print/print.hpp"
#include "parse/token/token.hpp"

namespace parse {

namespace labels {
constexpr char token[] = "\nToken ";
constexpr char type[] = "type = ";
constexpr char value[] = "value = ";
} // namespace labels

namespace {
// Indexed by the token_type code, so the order must follow the enum from tok_load at 0 to tok_func
// at 5.
constexpr const char* display_text[] = {VAL_OP_LOAD, VAL_VAR,    VAL_CONST,
                                        VAL_OP_ADD,  VAL_OP_SUB, VAL_FUNC};
} // namespace

// The lexer's start state has no entry here and must not be passed.
void print_token_type(token_type type) {
    core::putendl(display_text[type]);
}

void print_tokens(const token* tokens, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        // The label's leading newline leaves an empty line before each token; numbering starts at
        // 0.
        core::putstr(labels::token);
        core::putnumberendl(static_cast<int64_t>(i));
        core::putstr(labels::type);
        print_token_type(tokens[i].type);
        core::putstr(labels::value);
        core::putendl(tokens[i].text);
    }
}

} // namespace parse
