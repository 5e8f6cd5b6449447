#include "core/string/string.hpp"
#include "core/string/words.hpp"

namespace core {

uint64_t strlen(const char* text) {
    if (words::readable(text)) {
        const unsigned skip = reinterpret_cast<uint64_t>(text) & 7;
        const char* p = text - skip;
        uint64_t z = words::zeros(words::load(p)) & ~words::below(skip);
        while (z == 0) {
            const uint64_t w = words::load(p += 8);
            if (((w - words::ones) & ~w & words::highs) != 0) z = words::zeros(w);
        }
        return static_cast<uint64_t>(p + words::first(z) - text);
    }
    const char* p = text;
    while (*p != '\0')
        ++p;
    return static_cast<uint64_t>(p - text);
}

} // namespace core
