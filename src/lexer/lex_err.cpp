#include "lexer/lex_err.hpp"

#include "core/print/print.hpp"
#include "core/syscall/sys.hpp"
#include "parse/token/token.hpp"

namespace lexer {

void lex_eundefined(const char* name) {
    core::putstr(EUNDEFINED);
    core::putendl(name);
    core::exit(1);
}

void lex_eexpect(uint64_t expected) {
    core::putstr(EEXPECT);
    parse::print_token_type(expected);
    core::exit(1);
}

} // namespace lexer
