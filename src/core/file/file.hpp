#pragma once
// Loading the source file whole into one NUL-terminated text, the first block of a run.

#include <cstdint>

namespace core {

char* get_file_content(const char* path);
char* read_file(int64_t fd);

} // namespace core
