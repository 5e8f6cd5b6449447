/*
 * Counts the bytes before the terminator; text must not be null.
 */
#include "core/string/string.hpp"

namespace core {

uint64_t strlen(const char* text) {
    const char* p = text;
    while (*p != '\0')
        ++p;
    return static_cast<uint64_t>(p - text);
}

} // namespace core
