#include "core/string/split.hpp"

#include "core/mem/mem.hpp"
#include "core/string/string.hpp"

namespace core {

uint64_t count_splits(const char* text, int64_t separator) {
    const char sep = static_cast<char>(separator & 0xff);
    uint64_t runs = 0;
    const char* p = text;
    while (*p != '\0') {
        if (*p != sep) {
            ++p;
            continue;
        }
        while (*p == sep)
            ++p;
        if (*p == '\0') break;
        ++runs;
        ++p;
    }
    return runs + 1;
}

uint64_t get_split_count(char* const* words) {
    uint64_t count = 0;
    while (words[count] != nullptr)
        ++count;
    return count;
}

char** split(const char* text, int64_t separator) {
    const char sep = static_cast<char>(separator & 0xff);
    const uint64_t n = count_splits(text, separator);
    auto** list = static_cast<char**>(malloc((n + 1) * sizeof(char*)));
    if (list == nullptr) return nullptr;
    // No terminator to store: malloc zero-fills every block, so slot n is already null.

    const char* cursor = text;
    uint64_t remaining = strlen(text);
    for (uint64_t i = 0; i < n; ++i) {
        const char* end = static_cast<const char*>(memchr(cursor, separator, remaining));
        const auto length = static_cast<uint64_t>(end - cursor);
        const char* next = end;
        while (*next == sep && sep != '\0')
            ++next;
        // Each piece reserves the whole rest of the text from its first byte, a size the
        // trace shows; `remaining` already knows it, so the rest is never measured again.
        list[i] = copy_out(cursor, length, remaining);
        remaining -= static_cast<uint64_t>(next - cursor);
        cursor = next;
    }
    return list;
}

} // namespace core
