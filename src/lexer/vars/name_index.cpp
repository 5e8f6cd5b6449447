#include "lexer/vars/name_index.hpp"

#include "core/string/words.hpp"

namespace lexer {

namespace {

// Any fixed pair is correct; the run's own replaces it.
constinit uint64_t key[2] = {0x243f6a8885a308d3u, 0x13198a2e03707344u};

__extension__ using u128 = unsigned __int128;

uint64_t mix(uint64_t a, uint64_t b) {
    const u128 product = static_cast<u128>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

// A token's text is the start of a heap block of its own: 8-aligned, and zero from its NUL
// to the block's end, a multiple of 8, so it can be read a word at a time without reading
// past its block (a chunk at a time, never past the heap's end; the comparison uses no byte
// past the NUL). Other texts (the unit tests' literals) are read a byte at a time.
bool in_words(const char* text) {
    return (reinterpret_cast<uint64_t>(text) & 7) == 0 && core::words::readable(text);
}

// The next 8 bytes as a little-endian word, zero past the NUL; false once the word that holds
// the NUL has been given.
bool next_chunk(const unsigned char*& p, bool& done, uint64_t& chunk) {
    if (done) return false;
    chunk = 0;
    for (unsigned i = 0; i < 8; ++i, ++p) {
        if (*p == 0) {
            done = true;
            return true;
        }
        chunk |= uint64_t{*p} << (8 * i);
    }
    return true;
}

bool same_name(const char* a, const char* b) {
    if (in_words(a) && in_words(b)) {
        for (;; a += 16, b += 16) {
            const core::words::chunk x = core::words::load_chunk(a);
            const uint32_t z = core::words::marks(x, '\0');
            // The bytes up to a's NUL and the NUL itself decide.
            const uint32_t upto = z == 0 ? 0xffffu : z ^ (z - 1);
            if ((core::words::differ(x, core::words::load_chunk(b)) & upto) != 0) return false;
            if (z != 0) return true;
        }
    }
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    for (; *x == *y; ++x, ++y)
        if (*x == 0) return true;
    return false;
}

} // namespace

uint64_t name_hash(const char* name) {
    uint64_t h = 0;
    if (in_words(name)) {
        for (;; name += 16) {
            const uint64_t w0 = core::words::load(name);
            if (core::words::zeros(w0) != 0) return mix(h ^ w0 ^ key[0], key[1]);
            const uint64_t w1 = core::words::load(name + 8);
            h = mix(h ^ w0 ^ key[0], w1 ^ key[1]);
            if (core::words::zeros(w1) != 0) return h;
        }
    }
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    bool done = false;
    uint64_t w0 = 0;
    uint64_t w1 = 0;
    while (next_chunk(p, done, w0)) {
        if (!next_chunk(p, done, w1)) w1 = 0;
        h = mix(h ^ w0 ^ key[0], w1 ^ key[1]);
    }
    return h;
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
    *tag = (name_hash(name) * 0x9e3779b97f4a7c15u) >> 32;
    for (uint64_t i = *tag >> index->shift;; i = (i + 1) & index->mask) {
        uint64_t* slot = &index->slots[i];
        if (*slot == 0) return slot;
        if (*slot >> 32 == *tag && same_name(name, entries[slot_entry(*slot) - 1].name))
            return slot;
    }
}

} // namespace lexer
