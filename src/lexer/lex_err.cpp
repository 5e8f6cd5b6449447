/*
 * Writes a fixed prefix, then the undefined name or the expected token type, and ends the run.
 */
#include "lexer/lex_err.hpp"

#include "core/print/print.hpp"
#include "core/syscall/sys.hpp"

namespace lexer {

void lex_eundefined(const char* name) {
    core::putstr(EUNDEFINED);
    core::putwordendl(name);
    core::exit_err();
}

void lex_eexpect(parse::token_type expected) {
    core::putstr(EEXPECT);
    parse::print_token_type(expected);
    core::exit_err();
}

} // namespace lexer
