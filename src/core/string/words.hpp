#pragma once
// Reading a heap text eight bytes at a time. Every block is 8-aligned and a multiple of 8
// long, so the aligned word that holds any byte of a block lies wholly inside that block:
// such loads never leave it, whatever the text's length. Bytes of a block past its text's
// NUL may be read, never used.

#include <cstdint>

#include "core/mem/mem.hpp"

namespace core::words {

inline constexpr uint64_t ones = 0x0101010101010101u;
inline constexpr uint64_t highs = 0x8080808080808080u;
inline constexpr uint64_t lows = 0x7f7f7f7f7f7f7f7fu;

// True where text lies in a heap block; elsewhere (the unit tests' literals) it is read a
// byte at a time.
inline bool readable(const void* text) {
    const auto at = reinterpret_cast<uint64_t>(text);
    return (core::heap.heap_start & 7) == 0 && at >= core::heap.heap_start &&
           at < core::heap.heap_break;
}

inline uint64_t load(const char* aligned) {
    uint64_t w = 0;
    __builtin_memcpy(&w, aligned, sizeof w);
    return w;
}

inline void store(char* aligned, uint64_t w) {
    __builtin_memcpy(aligned, &w, sizeof w);
}

// The high bit of every zero byte of w, and only of those (no borrow runs between bytes).
inline uint64_t zeros(uint64_t w) {
    return ~(((w & lows) + lows) | w | lows);
}

inline uint64_t equal(uint64_t w, unsigned char byte) {
    return zeros(w ^ (ones * byte));
}

// Nonzero where w may hold a zero byte or byte: never 0 where it holds one, and cheaper
// than the exact masks, which it lets most words skip.
inline uint64_t maybe(uint64_t w, unsigned char byte) {
    const uint64_t x = w ^ (ones * byte);
    return ((w - ones) & ~w & highs) | ((x - ones) & ~x & highs);
}

// The number of the lowest byte whose high bit is set in m, which is not 0.
inline unsigned first(uint64_t m) {
    return static_cast<unsigned>(__builtin_ctzll(m)) / 8;
}

// The bytes of a word below byte k (k at most 7): the mask that keeps them.
inline uint64_t below(unsigned k) {
    return (uint64_t{1} << (8 * k)) - 1;
}

// How many bytes of m have their high bit set.
inline uint64_t count(uint64_t m) {
    return ((m >> 7) * ones) >> 56;
}

} // namespace core::words
