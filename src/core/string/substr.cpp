/*
 * Copies text into fresh heap blocks, with copy_out doing the allocation and the copying for the
 * other two.
 */
#include "core/mem/mem.hpp"
#include "core/string/string.hpp"
#include "core/syscall/fatal.hpp"

namespace core {

// length must not exceed reserve: the one extra byte then stays zero behind even a full copy.
char* copy_out(const char* text, uint64_t length, uint64_t reserve) {
    auto* block = static_cast<char*>(malloc(reserve + 1));
    if (block == nullptr) err_malloc();
    for (uint64_t i = 0; i < length; ++i)
        block[i] = text[i];
    // No terminator to write: malloc zero-fills every block.
    return block;
}

char* substr(const char* text, int64_t start, int64_t end) {
    if (text == nullptr || start < 0 || start > end) return nullptr;
    const auto len = static_cast<int64_t>(strlen(text));
    if (start > len || end > len) return nullptr;
    // end is exclusive: "hello" with 1 and 3 gives "el" in a block of 6 bytes.
    return copy_out(text + start, static_cast<uint64_t>(end - start), static_cast<uint64_t>(len));
}

char* strcpy(const char* text) {
    const uint64_t len = strlen(text);
    return copy_out(text, len, len);
}

} // namespace core
