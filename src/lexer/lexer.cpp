/*
 * Drives the translation: the text becomes expressions, get_vars gives every variable its slot,
 * and the loop then emits code for one statement after another. Variable look-ups go through the
 * index or, without one, through a scan of the table. A name found by neither ends the run.
 */
#include "lexer/lexer.hpp"

#include "core/mem/mem.hpp"
#include "core/string/string.hpp"
#include "core/syscall/fatal.hpp"
#include "lexer/lex_err.hpp"
#include "lexer/lex_func.hpp"
#include "lexer/lex_load.hpp"
#include "lexer/vars/get_vars.hpp"
#include "lexer/vars/name_index.hpp"

namespace lexer {

void lex(const char* text) {
    auto* ctx = static_cast<lex_context*>(core::malloc(lex_context_size));
    if (ctx == nullptr) core::err_malloc();

    uint32_t count = 0;
    ctx->expressions = parse::create_expressions(text, &count);
    ctx->expression_count = count;
    get_vars(ctx);

    for (; ctx->current != ctx->expression_count; ++ctx->current) {
        if (!lex_load(ctx)) lex_func_call(ctx);
        // Must follow the statement's translation, which still uses the old base: after
        // expressions of 5 and 3 tokens it is 8.
        ctx->token_base += current_expression(ctx).count;
    }
}

const var_entry* find_var(const lex_context* ctx, const char* name) {
    if (ctx->index == nullptr) return scan_var(ctx, name);
    uint64_t tag = 0;
    const uint64_t slot = *probe(ctx->index, ctx->variables, name, &tag);
    // Entry numbers start at 1 so that 0 can mean an empty slot.
    return slot == 0 ? nullptr : &ctx->variables[slot_entry(slot) - 1];
}

const var_entry* scan_var(const lex_context* ctx, const char* name) {
    const var_entry* entries = ctx->variables;
    const uint64_t length = core::word_length(name);
    for (uint32_t i = 0; i < ctx->variable_count; ++i)
        if (core::same_word(name, length, entries[i].name)) return &entries[i];
    return nullptr;
}

uint64_t look_up_var(const lex_context* ctx, const char* name) {
    const var_entry* entry = find_var(ctx, name);
    if (entry == nullptr) lex_eundefined(name);
    return entry->offset;
}

uint64_t token_offset(const lex_context* ctx, uint64_t t) {
    if (ctx->index != nullptr) {
        const uint32_t k = ctx->index->found[ctx->token_base + t];
        // A zero holds no entry, so the name itself is looked up below.
        if (k != 0) return ctx->variables[k - 1].offset;
    }
    return look_up_var(ctx, current_expression(ctx).tokens[t].text);
}

} // namespace lexer
