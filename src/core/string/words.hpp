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
// byte at a time. The heap must start on 16 bytes (the break starts on a page), so that no
// 16-aligned chunk below starts before it.
inline bool readable(const void* text) {
    const auto at = reinterpret_cast<uint64_t>(text);
    return (core::heap.heap_start & 15) == 0 && at >= core::heap.heap_start &&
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

// Sixteen bytes at a time (SSE2, part of every x86-64), from 8-aligned addresses: a chunk
// that holds a byte of a block reaches at most 8 bytes past it (16-aligned ones at most 8
// before it too), and never past the heap's end: the chunk that would is read as its
// first word, then zeros.
using chunk = char __attribute__((vector_size(16)));

inline chunk load_chunk(const char* aligned) {
    chunk c{};
    if (reinterpret_cast<uint64_t>(aligned) + 16 <= core::heap.heap_break)
        __builtin_memcpy(&c, aligned, 16);
    else
        __builtin_memcpy(&c, aligned, 8);
    return c;
}

// Bit i set where byte i of c equals byte.
inline uint32_t marks(chunk c, char byte) {
    return static_cast<uint32_t>(__builtin_ia32_pmovmskb128(static_cast<chunk>(c == byte)));
}

// Bit i set where byte i of a and of b differ.
inline uint32_t differ(chunk a, chunk b) {
    return static_cast<uint32_t>(__builtin_ia32_pmovmskb128(static_cast<chunk>(a != b)));
}

inline uint32_t ones_in(uint32_t m) {
    m = m - ((m >> 1) & 0x55555555u);
    m = (m & 0x33333333u) + ((m >> 2) & 0x33333333u);
    return (((m + (m >> 4)) & 0x0f0f0f0fu) * 0x01010101u) >> 24;
}

} // namespace core::words
