#include "lexer/lex_func.hpp"

#include "core/print/print.hpp"
#include "core/string/string.hpp"
#include "core/syscall/sys.hpp"
#include "lexer/lex_err.hpp"

namespace lexer {

void lex_func_call(lex_context* ctx) {
    is_func_call(ctx);
}

void is_func_call(lex_context* ctx) {
    const parse::expression& e = current_expression(ctx);
    look_up_func(e.tokens[0].text);
    if (e.count != 2) err_func_args();
    const parse::token_type type = e.tokens[1].type;
    if (type != parse::tok_const && type != parse::tok_var) err_func_args();
    // A constant has no slot, so its look-up ends the run as an undefined name.
    token_offset(ctx, 1);
    // No code is defined for a call, so even a well-formed one cannot be translated.
    err_func_args();
}

void look_up_func(const char* name) {
    const uint64_t length = core::word_length(name);
    for (uint64_t i = 0; i < ftable.count; ++i)
        if (core::same_word(name, length, ftable.names[i])) return;
    lex_eundefined(name);
}

void err_func_args() {
    core::putendl(err_func_args_message);
    core::exit_err();
}

} // namespace lexer
