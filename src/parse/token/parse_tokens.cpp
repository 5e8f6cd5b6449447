/*
 * Turns a null-terminated word list into an array of typed tokens in the same order, taking each
 * kind from the word's text alone.
 */
#include "core/mem/mem.hpp"
#include "core/string/split.hpp"
#include "core/string/string.hpp"
#include "core/syscall/fatal.hpp"
#include "parse/token/token.hpp"

namespace parse {

token* token_alloc(uint64_t count) {
    auto* tokens = static_cast<token*>(core::malloc(sizeof(token) * count));
    if (tokens == nullptr) core::err_malloc();
    return tokens;
}

// Operators must match the whole word, so "+1" is not tok_add. Whatever no test accepts becomes a
// variable, so no word is rejected here.
token_type classify(const char* word) {
    if (core::strcmp(word, OP_ASSIGN) == 0) return tok_load;
    if (core::strcmp(word, OP_SUB) == 0) return tok_sub;
    if (core::strcmp(word, OP_ADD) == 0) return tok_add;
    if (core::strcmp(word, OP_PRINT) == 0) return tok_func;
    if (core::is_num_str(word)) return tok_const;
    return tok_var;
}

token* parse(char* const* words) {
    token* tokens = token_alloc(core::get_split_count(words));
    // The text pointer is shared with the word list, which must outlive the tokens.
    for (uint64_t i = 0; words[i] != nullptr; ++i)
        tokens[i] = {classify(words[i]), words[i]};
    return tokens;
}

} // namespace parse
