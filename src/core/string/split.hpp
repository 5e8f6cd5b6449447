#pragma once
// Cutting a text into a word list: a null-terminated array of pointers to fresh copies
// of the pieces. A run of separators is one cut; only the first piece can be empty.

#include <cstdint>

namespace core {

char** split(const char* text, int64_t separator);
uint64_t count_splits(const char* text, int64_t separator);
uint64_t get_split_count(char* const* words);

// The lines of text as split(text, '\n') cuts them, with the same blocks in the trace, but
// no line is copied: slot i points at line i where it lies in text, ending at its newline
// or the NUL. Nothing shows a line's block, so its contents need not be there.
char** split_lines(const char* text);
// The words of such a line, as split(copy of the line, ' ') cuts them, with the same blocks,
// none written: slot i points at word i where it lies, ending at its space, newline or NUL
// (see word_length).
char** split_words(const char* line);

} // namespace core
