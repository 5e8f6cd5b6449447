#include "lexer/vars/name_index.hpp"

#include "core/mem/mem.hpp"
#include "core/string/string.hpp"

namespace lexer {

namespace {

// Any fixed pair is correct; the run's own replaces it.
constinit uint64_t key[2] = {0x243f6a8885a308d3u, 0x13198a2e03707344u};

__extension__ using u128 = unsigned __int128;

uint64_t mix(uint64_t a, uint64_t b) {
    const u128 product = static_cast<u128>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

// The 8 bytes of the name from i on as a little-endian word, zero from its end on.
uint64_t word_at(const char* name, uint64_t length, uint64_t i) {
    uint64_t w = 0;
    if (i + 8 <= length) {
        __builtin_memcpy(&w, name + i, 8);
        return w;
    }
    const uint64_t left = length - i;
    if (left == 0) return 0;
    if (length >= 8) {
        // The name's last 8 bytes, so that no byte past it is read.
        __builtin_memcpy(&w, name + length - 8, 8);
        return w >> (8 * (8 - left));
    }
    for (uint64_t k = 0; k < left; ++k)
        w |= uint64_t{static_cast<unsigned char>(name[i + k])} << (8 * k);
    return w;
}

} // namespace

uint64_t name_hash(const char* name, uint64_t length) {
    uint64_t h = 0;
    for (uint64_t i = 0;; i += 16) {
        const uint64_t w0 = word_at(name, length, i);
        if (i + 8 > length) return mix(h ^ w0 ^ key[0], key[1]);
        h = mix(h ^ w0 ^ key[0], word_at(name, length, i + 8) ^ key[1]);
        if (i + 16 > length) return h;
    }
}

void key_names(const unsigned char* random16) {
    if (random16 == nullptr) return;
    for (unsigned i = 0; i < 2; ++i) {
        uint64_t k = 0;
        __builtin_memcpy(&k, random16 + 8 * i, sizeof k);
        key[i] = k;
    }
}

name_index* make_index(uint64_t var_tokens, uint64_t token_count) {
    // Entry numbers and tags are 32 bits wide; a table this large is refused anyway.
    if (var_tokens == 0 || var_tokens > (uint64_t{1} << 30) || token_count > UINT32_MAX)
        return nullptr;
    uint64_t slots = 2;
    uint32_t bits = 1;
    for (; slots < 2 * var_tokens; slots *= 2)
        ++bits;
    const uint64_t head = (sizeof(name_index) + 7) & ~uint64_t{7};
    auto* memory = static_cast<unsigned char*>(
        core::untraced_tail(head + slots * sizeof(uint64_t) + token_count * sizeof(uint32_t)));
    if (memory == nullptr) return nullptr;
    auto* index = reinterpret_cast<name_index*>(memory);
    index->mask = slots - 1;
    index->shift = 32 - bits;
    index->slots = reinterpret_cast<uint64_t*>(memory + head);
    index->found = reinterpret_cast<uint32_t*>(index->slots + slots);
    return index;
}

uint64_t* probe(const name_index* index, const var_entry* entries, const char* name,
                uint64_t* tag) {
    // The tag's top bits, which every byte of the name reaches, choose the first slot.
    const uint64_t length = core::word_length(name);
    *tag = (name_hash(name, length) * 0x9e3779b97f4a7c15u) >> 32;
    for (uint64_t i = *tag >> index->shift;; i = (i + 1) & index->mask) {
        uint64_t* slot = &index->slots[i];
        if (*slot == 0) return slot;
        if (*slot >> 32 == *tag &&
            core::same_word(name, length, entries[slot_entry(*slot) - 1].name))
            return slot;
    }
}

} // namespace lexer
