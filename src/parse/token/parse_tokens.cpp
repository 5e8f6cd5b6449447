/*
 * Turns a null-terminated word list into a token array, choosing each kind from the word's
 * characters alone. Tokens keep pointers to the words, so the text must outlive them.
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

namespace {
template <uint64_t N> bool is(const char* word, const char (&text)[N]) {
    return core::same_word(text, N - 1, word);
}
} // namespace

token_type classify(const char* word) {
    // Operators and print go first, as the character loop would call them variables.
    if (is(word, OP_ASSIGN)) return tok_load;
    if (is(word, OP_SUB)) return tok_sub;
    if (is(word, OP_ADD)) return tok_add;
    if (is(word, OP_PRINT)) return tok_func;
    // One non-numeric character decides: 1a is a variable, 12 a constant. An empty word skips the
    // loop and is a constant.
    for (const char* p = word; !core::ends_word(*p); ++p)
        if (!core::is_num(static_cast<unsigned char>(*p))) return tok_var;
    return tok_const;
}

token* parse(char* const* words) {
    token* tokens = token_alloc(core::get_split_count(words));
    for (uint64_t i = 0; words[i] != nullptr; ++i)
        tokens[i] = {classify(words[i]), words[i]};
    return tokens;
}

} // namespace parse
