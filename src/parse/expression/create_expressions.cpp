/*
 * Builds one expression per source line: the text is split into lines, each line into words, and
 * each word list is parsed into tokens. Printing waits until all of that is done. A failed
 * allocation ends the run, so no caller sees a partial result.
 */
#include "core/mem/mem.hpp"
#include "core/string/split.hpp"
#include "core/syscall/fatal.hpp"
#include "parse/expression/expression.hpp"

namespace parse {

namespace {
char** or_die(char** list) {
    if (list == nullptr) core::err_malloc();
    return list;
}
} // namespace

// Three passes, so that every block of the parse is traced before the first dump.
expression* create_expressions(const char* text, uint32_t* count_out) {
    char** lines = or_die(core::split_lines(text));
    const uint64_t n = core::get_split_count(lines);

    // One slot more than the loop fills; its 8 bytes count in the size core::malloc traces.
    auto** table = static_cast<char***>(core::malloc((n + 1) * sizeof(char**)));
    if (table == nullptr) core::err_malloc();
    for (uint64_t i = 0; i < n; ++i)
        table[i] = or_die(core::split_words(lines[i]));

    // The block comes zero-filled, which is what keeps the reserved fields zero.
    auto* exprs = static_cast<expression*>(core::malloc(sizeof(expression) * n));
    if (exprs == nullptr) core::err_malloc();
    for (uint64_t i = 0; i < n; ++i) {
        exprs[i].count = core::get_split_count(table[i]);
        exprs[i].tokens = parse(table[i]);
    }

    for (uint64_t i = 0; i < n; ++i)
        print_expression(&exprs[i]);

    *count_out = static_cast<uint32_t>(n);
    return exprs;
}

} // namespace parse
