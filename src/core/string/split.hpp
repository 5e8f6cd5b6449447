#pragma once
// Cutting a text into a word list: a null-terminated array of pointers to fresh copies
// of the pieces. A run of separators is one cut; only the first piece can be empty.

#include <cstdint>

namespace core {

char** split(const char* text, int64_t separator);
uint64_t count_splits(const char* text, int64_t separator);
uint64_t get_split_count(char* const* words);

} // namespace core
