/*
 * Classifies ASCII digits and letters; the text forms stop at the first byte that fails, so an
 * empty text passes.
 */
#include "core/string/string.hpp"

namespace core {

namespace {
bool not_num() {
    return false;
}
} // namespace

bool is_num(int64_t c) {
    // Bits above the low byte are dropped, so 0x130 counts as '0'.
    const auto byte = c & 0xff;
    if (byte >= '0' && byte <= '9') return true;
    return not_num();
}

bool is_num_str(const char* text) {
    for (; *text != '\0'; ++text)
        if (!is_num(static_cast<unsigned char>(*text))) return not_num();
    return true;
}

bool is_alpha(int64_t c) {
    const auto byte = c & 0xff;
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

bool is_alpha_str(const char* text) {
    for (; *text != '\0'; ++text)
        if (!is_alpha(static_cast<unsigned char>(*text))) return false;
    return true;
}

} // namespace core
