/*
 * Builds the variable table in two walks over the parsed tokens: one to size it, one to fill it.
 * variable_count serves first as the number of occurrences and then as the number of distinct
 * names. For "a = b + a" the table has room for 3 entries, but only a at 8 and b at 16 are filled.
 */
#include "lexer/vars/get_vars.hpp"

#include "core/mem/mem.hpp"
#include "core/syscall/fatal.hpp"

namespace lexer {

namespace {
template <typename Visit> void for_each_var_token(const lex_context* ctx, Visit visit) {
    for (uint32_t e = 0; e < ctx->expression_count; ++e) {
        const parse::expression& expr = ctx->expressions[e];
        for (uint64_t t = 0; t < expr.count; ++t)
            if (expr.tokens[t].type == parse::tok_var) visit(expr.tokens[t].text);
    }
}
} // namespace

// Repeats are counted too, which gives an upper bound on the distinct names.
void count_vars(lex_context* ctx) {
    uint32_t count = 0;
    for_each_var_token(ctx, [&count](const char*) { ++count; });
    ctx->variable_count = count;
}

void get_vars(lex_context* ctx) {
    count_vars(ctx);
    const uint64_t capacity = ctx->variable_count;
    // find_var scans up to this count, so it must be zero while the table is still empty.
    ctx->variable_count = 0;

    auto* table = static_cast<var_entry*>(core::malloc(sizeof(var_entry) * capacity));
    if (table == nullptr) core::err_malloc();
    ctx->variables = table;

    for_each_var_token(ctx, [ctx, table](const char* name) {
        if (got_var(ctx, name)) return;
        const uint32_t k = ctx->variable_count;
        // got_var has already raised the count, so k is 1 for the first name: entry 0, offset 8.
        table[k - 1] = {name, 8 * uint64_t{k}};
    });
}

// After false the caller must fill the new last entry before the next look-up, or find_var would
// compare against an empty one.
bool got_var(lex_context* ctx, const char* name) {
    if (find_var(ctx, name) != nullptr) return true;
    ++ctx->variable_count;
    return false;
}

} // namespace lexer
