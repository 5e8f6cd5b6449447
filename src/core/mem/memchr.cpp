#include "core/mem/mem.hpp"

namespace core {

// n only tells "empty" from "not empty": the scan always ends at c or at the terminator.
void* memchr(const void* p, int64_t c, uint64_t n) {
    if (p == nullptr) return nullptr;
    auto* at = static_cast<unsigned char*>(const_cast<void*>(p));
    if (n == 0) return at;
    const auto byte = static_cast<unsigned char>(c & 0xff);
    while (*at != byte && *at != 0)
        ++at;
    return at;
}

} // namespace core
