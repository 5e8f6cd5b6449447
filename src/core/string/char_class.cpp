#include "core/string/string.hpp"

namespace core {

namespace {
int64_t not_num() {
    return 0;
}
} // namespace

int64_t is_num(int64_t c) {
    const auto byte = c & 0xff;
    if (byte >= '0' && byte <= '9') return 1;
    return not_num();
}

int64_t is_num_str(const char* text) {
    for (; *text != '\0'; ++text)
        if (is_num(static_cast<unsigned char>(*text)) == 0) return not_num();
    return 1;
}

int64_t is_alpha(int64_t c) {
    const auto byte = c & 0xff;
    return ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')) ? 1 : 0;
}

int64_t is_alpha_str(const char* text) {
    for (; *text != '\0'; ++text)
        if (is_alpha(static_cast<unsigned char>(*text)) == 0) return 0;
    return 1;
}

} // namespace core
