/*
 * Writes the header and then the expression's tokens, bounded by its count.
 */
#include "core/print/print.hpp"
#include "parse/expression/expression.hpp"

namespace parse {

void print_expression(const expression* e) {
    core::putendl(header);
    print_tokens(e->tokens, e->count);
}

} // namespace parse
