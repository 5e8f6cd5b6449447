#include "core/string/split.hpp"

#include "core/mem/mem.hpp"
#include "core/string/string.hpp"
#include "core/string/words.hpp"
#include "core/syscall/fatal.hpp"

namespace core {

namespace {

struct text_shape {
    uint64_t pieces;
    uint64_t length;
};

// A line read where it lies in the source ends at its newline as well as at the NUL.
template <bool InLine> bool ends_at(char c) {
    return c == '\0' || (InLine && c == '\n');
}

template <bool InLine> uint64_t ends(uint64_t w) {
    if constexpr (InLine) return words::zeros(w) | words::equal(w, '\n');
    return words::zeros(w);
}

// Never 0 where w may end the text or hold the separator.
template <bool InLine> uint64_t maybe_stop(uint64_t w, unsigned char sep) {
    if constexpr (InLine) return words::maybe(w, sep) | words::maybe(w, '\n');
    return words::maybe(w, sep);
}

template <bool InLine> text_shape measure_bytes(const char* text, char sep) {
    uint64_t runs = 0;
    const char* p = text;
    while (!ends_at<InLine>(*p)) {
        if (*p != sep) {
            ++p;
            continue;
        }
        while (*p == sep)
            ++p;
        if (ends_at<InLine>(*p)) break;
        ++runs;
        ++p;
    }
    return {runs + 1, static_cast<uint64_t>(p - text)};
}

template <bool InLine> uint32_t end_marks(words::chunk c) {
    if constexpr (InLine) return words::marks(c, '\0') | words::marks(c, '\n');
    return words::marks(c, '\0');
}

// A run is counted where a byte that is neither the separator nor the end follows it, so
// both counts come from one pass.
template <bool InLine> text_shape measure(const char* text, char sep) {
    if (sep == '\0' || !words::readable(text)) return measure_bytes<InLine>(text, sep);
    const unsigned skip = reinterpret_cast<uint64_t>(text) & 15;
    const char* p = text - skip;
    uint32_t mine = 0xffffu << skip & 0xffffu;
    uint32_t carry = 0;
    uint64_t runs = 0;
    for (;; p += 16, mine = 0xffffu) {
        const words::chunk c = words::load_chunk(p);
        const uint32_t z = end_marks<InLine>(c) & mine;
        const uint32_t s = words::marks(c, sep) & mine;
        if ((z | s) == 0) {
            // Only a run that ended at the chunk's edge counts.
            runs += carry;
            carry = 0;
            continue;
        }
        const uint32_t in = z == 0 ? mine : mine & ((z & (0u - z)) - 1);
        runs += words::ones_in(in & ~s & ((s << 1) | carry));
        if (z != 0) return {runs + 1, static_cast<uint64_t>(p + __builtin_ctz(z) - text)};
        carry = s >> 15;
    }
}

// Copies the piece at from, up to the separator or the end, into the 8-aligned block to,
// which is at least as long as the rest of the text; returns the piece's length. The
// block's bytes past the piece stay zero.
template <bool InLine> uint64_t copy_piece_by_words(const char* from, char* to, unsigned char sep) {
    const unsigned skip = reinterpret_cast<uint64_t>(from) & 7;
    const char* p = from - skip;
    uint64_t w = words::load(p);
    uint64_t stop = ends<InLine>(w) | words::equal(w, sep);
    uint64_t length = 0;
    if (skip == 0) {
        for (;; to += 8, length += 8) {
            if (stop != 0) {
                const unsigned k = words::first(stop);
                words::store(to, w & words::below(k));
                return length + k;
            }
            words::store(to, w);
            w = words::load(p += 8);
            stop = maybe_stop<InLine>(w, sep) == 0 ? 0 : ends<InLine>(w) | words::equal(w, sep);
        }
    }
    // Each word written joins the tail of one word read to the head of the next.
    const unsigned low = 8 * skip;
    const unsigned high = 64 - low;
    uint64_t tail = w >> low;
    stop >>= low;
    for (;; to += 8, length += 8) {
        if (stop != 0) {
            const unsigned k = words::first(stop);
            words::store(to, tail & words::below(k));
            return length + k;
        }
        w = words::load(p += 8);
        const uint64_t s =
            maybe_stop<InLine>(w, sep) == 0 ? 0 : ends<InLine>(w) | words::equal(w, sep);
        const uint64_t out = tail | (w << high);
        if (const uint64_t head = s << high; head != 0) {
            const unsigned k = words::first(head);
            words::store(to, out & words::below(k));
            return length + k;
        }
        words::store(to, out);
        tail = w >> low;
        stop = s >> low;
    }
}

// copy_piece_by_words sixteen bytes at a time: unaligned chunks of the piece, each stored
// whole while the piece goes on past it, the last one cut at the stop. The stores stay in
// the block: it holds the piece and a NUL, rounded up to 8.
template <bool InLine>
uint64_t copy_piece_by_chunks(const char* from, char* to, unsigned char sep) {
    uint64_t length = 0;
    for (;; from += 16, to += 16, length += 16) {
        if (reinterpret_cast<uint64_t>(from) + 16 > heap.heap_break)
            return length + copy_piece_by_words<InLine>(from, to, sep);
        words::chunk c;
        __builtin_memcpy(&c, from, 16);
        const uint32_t stop = end_marks<InLine>(c) | words::marks(c, static_cast<char>(sep));
        if (stop == 0) {
            __builtin_memcpy(to, &c, 16);
            continue;
        }
        const auto k = static_cast<unsigned>(__builtin_ctz(stop));
        uint64_t half[2];
        __builtin_memcpy(half, &c, 16);
        if (k < 8) {
            words::store(to, half[0] & words::below(k));
        } else {
            words::store(to, half[0]);
            words::store(to + 8, half[1] & words::below(k - 8));
        }
        return length + static_cast<uint64_t>(k);
    }
}

// The piece's end found a byte at a time, for texts outside the heap.
template <bool InLine>
const char* piece_end_by_bytes(const char* cursor, char sep, int64_t separator,
                               uint64_t remaining) {
    if constexpr (!InLine) return static_cast<const char*>(memchr(cursor, separator, remaining));
    while (*cursor != sep && !ends_at<InLine>(*cursor))
        ++cursor;
    return cursor;
}

template <bool InLine> char** split_text(const char* text, int64_t separator) {
    const char sep = static_cast<char>(separator & 0xff);
    const text_shape shape = measure<InLine>(text, sep);
    const uint64_t n = shape.pieces;
    auto** list = static_cast<char**>(malloc((n + 1) * sizeof(char*)));
    if (list == nullptr) return nullptr;
    // No terminator to store: malloc zero-fills every block, so slot n is already null.

    const bool by_words = sep != '\0' && words::readable(text);
    const char* cursor = text;
    uint64_t remaining = shape.length;
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t length = 0;
        // Each piece reserves the whole rest of the text from its first byte, a size the
        // trace shows; `remaining` already knows it, so the rest is never measured again.
        if constexpr (InLine) {
            // As for a line: the block is traced, never written; the word stays where it is.
            if (malloc(remaining + 1) == nullptr) err_malloc();
            list[i] = const_cast<char*>(cursor);
            length = word_length(cursor);
        } else if (by_words) {
            auto* block = static_cast<char*>(malloc(remaining + 1));
            if (block == nullptr) err_malloc();
            length = copy_piece_by_chunks<InLine>(cursor, block, static_cast<unsigned char>(sep));
            list[i] = block;
        } else {
            const char* end = piece_end_by_bytes<InLine>(cursor, sep, separator, remaining);
            length = static_cast<uint64_t>(end - cursor);
            list[i] = copy_out(cursor, length, remaining);
        }
        const char* next = cursor + length;
        while (*next == sep && sep != '\0')
            ++next;
        remaining -= static_cast<uint64_t>(next - cursor);
        cursor = next;
    }
    return list;
}

// The first newline or NUL at or after from.
const char* line_end(const char* from, uint64_t remaining) {
    if (!words::readable(from)) return static_cast<const char*>(memchr(from, '\n', remaining));
    const unsigned skip = reinterpret_cast<uint64_t>(from) & 15;
    const char* p = from - skip;
    uint32_t stop = end_marks<true>(words::load_chunk(p)) & (0xffffu << skip);
    while (stop == 0)
        stop = end_marks<true>(words::load_chunk(p += 16));
    return p + __builtin_ctz(stop);
}

} // namespace

uint64_t count_splits(const char* text, int64_t separator) {
    return measure<false>(text, static_cast<char>(separator & 0xff)).pieces;
}

uint64_t get_split_count(char* const* words) {
    uint64_t count = 0;
    while (words[count] != nullptr)
        ++count;
    return count;
}

char** split(const char* text, int64_t separator) {
    return split_text<false>(text, separator);
}

char** split_words(const char* line) {
    return split_text<true>(line, ' ');
}

char** split_lines(const char* text) {
    const text_shape shape = measure<false>(text, '\n');
    const uint64_t n = shape.pieces;
    auto** list = static_cast<char**>(malloc((n + 1) * sizeof(char*)));
    if (list == nullptr) return nullptr;

    const char* cursor = text;
    uint64_t remaining = shape.length;
    for (uint64_t i = 0;; ++i) {
        // The block a copy of the line would take, so that the trace shows it; nothing
        // reads it, so it is never written (and its pages never touched).
        if (malloc(remaining + 1) == nullptr) err_malloc();
        list[i] = const_cast<char*>(cursor);
        if (i + 1 == n) return list;
        const char* next = line_end(cursor, remaining);
        while (*next == '\n')
            ++next;
        remaining -= static_cast<uint64_t>(next - cursor);
        cursor = next;
    }
}

} // namespace core
