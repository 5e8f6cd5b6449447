#include "lexer/vars/get_vars.hpp"

#include "core/mem/mem.hpp"
#include "core/syscall/fatal.hpp"
#include "lexer/vars/name_index.hpp"

namespace lexer {

constinit bool cross_check_index = false;

namespace {
// Visits every token's number among all tokens and every variable token's text.
template <typename Visit> void for_each_var_token(const lex_context* ctx, Visit visit) {
    uint64_t number = 0;
    for (uint32_t e = 0; e < ctx->expression_count; ++e) {
        const parse::expression& expr = ctx->expressions[e];
        for (uint64_t t = 0; t < expr.count; ++t, ++number)
            if (expr.tokens[t].type == parse::tok_var) visit(expr.tokens[t].text, number);
    }
}

uint64_t count_tokens(const lex_context* ctx) {
    uint64_t count = 0;
    for (uint32_t e = 0; e < ctx->expression_count; ++e)
        count += ctx->expressions[e].count;
    return count;
}

void fill(lex_context* ctx, const char* name) {
    const uint32_t k = ctx->variable_count;
    ctx->variables[k - 1] = {name, 8 * uint64_t{k}};
}

// Every variable token once through the index, which keeps what it found for the
// translation: the scan looks each one up twice.
void fill_indexed(lex_context* ctx, name_index* index) {
    for_each_var_token(ctx, [ctx, index](const char* name, uint64_t number) {
        uint64_t tag = 0;
        uint64_t* slot = probe(index, ctx->variables, name, &tag);
        if (*slot == 0) {
            ++ctx->variable_count;
            fill(ctx, name);
            *slot = tag << 32 | ctx->variable_count;
        }
        index->found[number] = slot_entry(*slot);
    });
}

// What the fuzz target asks for: every token's entry as the scan finds it.
void check_against_scan(const lex_context* ctx) {
    for_each_var_token(ctx, [ctx](const char* name, uint64_t number) {
        if (scan_var(ctx, name) != &ctx->variables[ctx->index->found[number] - 1]) __builtin_trap();
    });
}
} // namespace

void count_vars(lex_context* ctx) {
    uint32_t count = 0;
    for_each_var_token(ctx, [&count](const char*, uint64_t) { ++count; });
    ctx->variable_count = count;
}

void get_vars(lex_context* ctx) {
    count_vars(ctx);
    const uint64_t capacity = ctx->variable_count;
    ctx->variable_count = 0;

    auto* table = static_cast<var_entry*>(core::malloc(sizeof(var_entry) * capacity));
    if (table == nullptr) core::err_malloc();
    ctx->variables = table;

    // The table is the run's last traced block: only now may the index's memory be taken.
    ctx->index = make_index(capacity, count_tokens(ctx));
    if (ctx->index != nullptr) {
        fill_indexed(ctx, ctx->index);
        if (cross_check_index) check_against_scan(ctx);
        return;
    }
    for_each_var_token(ctx, [ctx](const char* name, uint64_t) {
        if (!got_var(ctx, name)) fill(ctx, name);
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
