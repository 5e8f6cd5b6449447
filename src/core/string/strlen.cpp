#include "core/string/string.hpp"
#include "core/string/words.hpp"

namespace core {

uint64_t strlen(const char* text) {
    if (words::readable(text)) {
        const unsigned skip = reinterpret_cast<uint64_t>(text) & 15;
        const char* p = text - skip;
        uint32_t z = words::marks(words::load_chunk(p), '\0') & (0xffffu << skip);
        while (z == 0)
            z = words::marks(words::load_chunk(p += 16), '\0');
        return static_cast<uint64_t>(p + __builtin_ctz(z) - text);
    }
    const char* p = text;
    while (*p != '\0')
        ++p;
    return static_cast<uint64_t>(p - text);
}

} // namespace core
