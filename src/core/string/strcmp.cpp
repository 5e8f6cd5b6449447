/*
 * Orders two texts by unsigned bytes, answering -1, 0 or 1, with null before any text.
 */
#include "core/string/string.hpp"

namespace core {

int64_t strcmp(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) {
        if (a == b) return 0;
        return a == nullptr ? -1 : 1;
    }
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    // Testing one side for the terminator is enough, because both bytes are equal here.
    while (*x == *y && *x != 0) {
        ++x;
        ++y;
    }
    if (*x == *y) return 0;
    return *x < *y ? -1 : 1;
}

} // namespace core
