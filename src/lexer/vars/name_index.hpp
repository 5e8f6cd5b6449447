#pragma once
// The variable names' index beside the table: every lookup costs the name's length, however
// many names came before it. It is no part of the output. Its memory is taken untraced, after
// the variable table, the run's last traced block, so it cannot move or refuse a block the
// trace shows; where that memory cannot be had, lookups scan the table as before, with the
// same result.

#include <cstdint>

#include "core/string/string.hpp"
#include "lexer/lexer.hpp"

namespace lexer {

struct name_index {
    uint64_t mask;  // the slot count less one; the count is a power of two
    uint32_t shift; // 32 less the slot count's bits
    // (tag << 32) | entry number (1-based); 0 is an empty slot.
    uint64_t* slots;
    // Per token of every expression, in order: its entry number, 0 for a token of no variable.
    uint32_t* found;
};

// The name's 8-byte little-endian words, zero past its end and one more where its length is a
// multiple of 8, zero-padded to an even count,
// mixed a pair at a time with a key a source cannot know: 128-bit products of the keyed words,
// folded. A source crafted against any fixed hash cannot make its lookups walk one long probe.
// A collision costs a comparison, never a wrong slot.
uint64_t name_hash(const char* name, uint64_t length);
inline uint64_t name_hash(const char* name) {
    return name_hash(name, core::word_length(name));
}

// Keys the hash from 16 bytes the kernel gives each run (AT_RANDOM); null keeps a fixed key,
// still correct. Called before any name is looked up.
void key_names(const unsigned char* random16);

// The index for var_tokens variable tokens among token_count tokens, or null.
name_index* make_index(uint64_t var_tokens, uint64_t token_count);

// Where name's probe ends: the slot of its entry, or the empty slot where its entry goes,
// with the tag to store there.
uint64_t* probe(const name_index* index, const var_entry* entries, const char* name, uint64_t* tag);

inline uint32_t slot_entry(uint64_t slot) {
    return static_cast<uint32_t>(slot);
}

} // namespace lexer
