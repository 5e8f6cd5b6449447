#include "core/print/print.hpp"

#include "core/string/string.hpp"

namespace core {

constinit output_state output = {false};

// A write may take fewer bytes than asked (Linux takes at most 0x7ffff000 at once), so the
// rest is written after it; a write that fails or makes no progress marks the output lost
// and the run goes on as before. Returns the last write's result.
int64_t put_bytes(const char* bytes, uint64_t count) {
    int64_t result = write(stdout_fd, bytes, count);
    while (result > 0 && static_cast<uint64_t>(result) < count) {
        bytes += result;
        count -= static_cast<uint64_t>(result);
        result = write(stdout_fd, bytes, count);
    }
    if (result < 0 || (result == 0 && count != 0)) output.lost = true;
    return result;
}

int64_t putchar(int64_t c) {
    const char byte = static_cast<char>(c & 0xff);
    return put_bytes(&byte, 1);
}

int64_t put_measured(const char* text) {
    return put_bytes(text, strlen(text));
}

// One write per digit, most significant first.
void putunsigned(uint64_t value) {
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        putchar(digits[--count]);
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
