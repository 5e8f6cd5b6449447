#include "core/print/print.hpp"
#include "parse/token/token.hpp"

namespace parse {

namespace {
constexpr char token_label[] = "\nToken ";
constexpr char type_label[] = "type = ";
constexpr char value_label[] = "value = ";
constexpr const char* display_text[] = {VAL_OP_LOAD, VAL_VAR,    VAL_CONST,
                                        VAL_OP_ADD,  VAL_OP_SUB, VAL_FUNC};
} // namespace

void print_token_type(uint64_t type) {
    core::putendl(display_text[type]);
}

void print_tokens(const token* tokens, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        core::putstr(token_label);
        core::putnumberendl(static_cast<int64_t>(i));
        core::putstr(type_label);
        print_token_type(tokens[i].type);
        core::putstr(value_label);
        core::putendl(tokens[i].text);
    }
}

} // namespace parse
