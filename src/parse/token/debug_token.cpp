/*
 * Dumps a token array as text, giving each token's index, kind and word; the kind's numeric code
 * is itself the index into a label table built at compile time.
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
// Each with its length, as the dump writes one per token.
struct shown_text {
    const char* text;
    uint64_t length;
};
// N counts the closing NUL, so "const" has N = 6 and 5 bytes are written.
template <uint64_t N> constexpr shown_text shown(const char (&text)[N]) {
    return {text, N - 1};
}
// The order must follow token_type's codes: tok_add is 3 and picks "operator '+'".
constexpr shown_text display_text[] = {shown(VAL_OP_LOAD), shown(VAL_VAR),    shown(VAL_CONST),
                                       shown(VAL_OP_ADD),  shown(VAL_OP_SUB), shown(VAL_FUNC)};
} // namespace

void print_token_type(token_type type) {
    core::put_bytes(display_text[type].text, display_text[type].length);
    core::putchar('\n');
}

void print_tokens(const token* tokens, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        core::putstr(labels::token);
        core::putnumberendl(static_cast<int64_t>(i));
        core::putstr(labels::type);
        print_token_type(tokens[i].type);
        core::putstr(labels::value);
        core::putwordendl(tokens[i].text);
    }
}

} // namespace parse
