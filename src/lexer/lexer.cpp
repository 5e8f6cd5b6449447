/*
 * Drives the translation of the whole text: parse it into expressions, give the variables their
 * slots, then write code line by line. All steps share one context, and its current index selects
 * the line that lex_load and lex_func_call work on. Slots must exist before the loop because the
 * emitters need offsets.
 */
#include "lexer/lexer.hpp"

#include "core/mem/mem.hpp"
#include "core/string/string.hpp"
#include "core/syscall/fatal.hpp"
#include "lexer/lex_err.hpp"
#include "lexer/lex_func.hpp"
#include "lexer/lex_load.hpp"
#include "lexer/vars/get_vars.hpp"

namespace lexer {

void lex(const char* text) {
    auto* ctx = static_cast<lex_context*>(core::malloc(lex_context_size));
    if (ctx == nullptr) core::err_malloc();

    uint32_t count = 0;
    ctx->expressions = parse::create_expressions(text, &count);
    ctx->expression_count = count;
    get_vars(ctx);

    // lex_func_call never returns, so the loop advances only past assignments.
    for (; ctx->current != ctx->expression_count; ++ctx->current)
        if (!lex_load(ctx)) lex_func_call(ctx);
}

// Scans only the first variable_count entries, so that count must never cover an unfilled one when
// this runs. Null is a normal answer here: get_vars takes it as a new name.
const var_entry* find_var(const lex_context* ctx, const char* name) {
    const var_entry* entries = ctx->variables;
    for (uint32_t i = 0; i < ctx->variable_count; ++i)
        if (core::strcmp(name, entries[i].name) == 0) return &entries[i];
    return nullptr;
}

// Unlike find_var, a missing name ends the run, so the returned offset is always a real slot.
uint64_t look_up_var(const lex_context* ctx, const char* name) {
    const var_entry* entry = find_var(ctx, name);
    if (entry == nullptr) lex_eundefined(name);
    return entry->offset;
}

} // namespace lexer
