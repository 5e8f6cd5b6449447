#include "core/print/print.hpp"

#include "core/string/string.hpp"

namespace core {

constinit output_state output = {false};

namespace {

// The rest of a piece after a first write that did not take it whole: a write may take fewer
// bytes than asked (Linux takes at most 0x7ffff000 at once), so the rest is written after it;
// a write that fails or makes no progress marks the output lost and the run goes on as
// before. Returns the last write's result.
[[gnu::noinline]] int64_t put_rest(const char* bytes, uint64_t count, int64_t result) {
    while (result > 0 && static_cast<uint64_t>(result) < count) {
        bytes += result;
        count -= static_cast<uint64_t>(result);
        result = write(stdout_fd, bytes, count);
    }
    if (result < 0 || (result == 0 && count != 0)) output.lost = true;
    return result;
}

// "00" to "99": two digits per division.
constexpr struct digit_pairs {
    char text[200];
    constexpr digit_pairs() : text{} {
        for (int i = 0; i < 100; ++i) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
} pairs;

// One write, its rest only when it did not take the piece whole.
[[gnu::always_inline]] inline int64_t put_whole(const char* bytes, uint64_t count) {
    const int64_t result = write(stdout_fd, bytes, count);
    // No piece is anywhere near 2^63 bytes long, so a negative result never matches count.
    if (static_cast<uint64_t>(result) == count) [[likely]]
        return result;
    return put_rest(bytes, count, result);
}

} // namespace

// Not inlined: a copy of the system call at each of the program's pieces would make it
// larger by a page, which moves the heap and every traced address.
[[gnu::noinline]] int64_t put_bytes(const char* bytes, uint64_t count) {
    return put_whole(bytes, count);
}

int64_t putchar(int64_t c) {
    const char byte = static_cast<char>(c & 0xff);
    return put_bytes(&byte, 1);
}

int64_t putwordendl(const char* word) {
    put_bytes(word, word_length(word));
    return putchar('\n');
}

int64_t put_measured(const char* text) {
    return put_bytes(text, strlen(text));
}

// One write per digit, most significant first, each straight from the digits' buffer.
void putunsigned(uint64_t value) {
    char digits[20];
    char* const end = digits + sizeof digits;
    char* first = end;
    while (value >= 100) {
        first -= 2;
        __builtin_memcpy(first, pairs.text + 2 * (value % 100), 2);
        value /= 100;
    }
    if (value >= 10) {
        first -= 2;
        __builtin_memcpy(first, pairs.text + 2 * value, 2);
    } else {
        *--first = static_cast<char>('0' + value);
    }
    for (; first != end; ++first)
        put_whole(first, 1);
}

void putnumber(int64_t value) {
    if (value < 0) {
        putchar('-');
        // Negating in unsigned arithmetic keeps INT64_MIN representable.
        putunsigned(0 - static_cast<uint64_t>(value));
        return;
    }
    putunsigned(static_cast<uint64_t>(value));
}

void putnumberendl(int64_t value) {
    putnumber(value);
    putchar('\n');
}

uint64_t print_split(char* const* words) {
    uint64_t count = 0;
    for (; words[count] != nullptr; ++count)
        putendl(words[count]);
    return count;
}

} // namespace core
