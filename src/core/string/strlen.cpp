/*
 * Measures and compares texts that end at a NUL, or words that also end at a space or newline.
 * Each function asks words::readable first: text in the heap is taken sixteen bytes at a time,
 * other text byte by byte with the same result. Lengths exclude the ending byte.
 */
#include "core/string/string.hpp"
#include "core/string/words.hpp"

namespace core {

uint64_t strlen(const char* text) {
    if (words::readable(text)) {
        const unsigned skip = reinterpret_cast<uint64_t>(text) & 15;
        const char* p = text - skip;
        // Rounding down to 16 bytes can bring in bytes before the text, so their marks are
        // cleared. With skip 5, bits 0 to 4 go, and a NUL at bit 9 gives length 9 - 5 = 4.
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

uint64_t word_length(const char* word) {
    if (words::readable(word)) {
        const unsigned skip = reinterpret_cast<uint64_t>(word) & 15;
        const char* p = word - skip;
        auto ends = [](words::chunk c) {
            return words::marks(c, ' ') | words::marks(c, '\n') | words::marks(c, '\0');
        };
        uint32_t z = ends(words::load_chunk(p)) & (0xffffu << skip);
        while (z == 0)
            z = ends(words::load_chunk(p += 16));
        return static_cast<uint64_t>(p + __builtin_ctz(z) - word);
    }
    const char* p = word;
    while (!ends_word(*p))
        ++p;
    return static_cast<uint64_t>(p - word);
}

bool same_word(const char* a, uint64_t length, const char* b) {
    uint64_t i = 0;
    if (words::readable(b)) {
        const uint64_t room = heap.heap_break - reinterpret_cast<uint64_t>(b);
        for (; i + 16 <= length && i + 16 <= room; i += 16) {
            words::chunk x;
            words::chunk y;
            __builtin_memcpy(&x, a + i, 16);
            __builtin_memcpy(&y, b + i, 16);
            if (words::differ(x, y) != 0) return false;
        }
    }
    // a's bytes are no word's end, so a shorter b differs at its end at the latest.
    for (; i < length; ++i)
        if (a[i] != b[i]) return false;
    // Without this test "ab" would match the start of "abc".
    return ends_word(b[length]);
}

} // namespace core
