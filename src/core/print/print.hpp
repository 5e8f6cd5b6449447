#pragma once
// Console output. Nothing is buffered: every piece is its own write to standard output,
// so whatever was printed before a fatal error is already out when the run ends.

#include <cstdint>

namespace core {

inline constexpr int64_t stdout_fd = 1;

struct output_state {
    // A piece that did not reach standard output whole: the run must not end with 0.
    bool lost;
};

// One write system call. It lives in write.cpp, apart from the routines below, so that the
// unit tests can link a stand-in of their own in its place to see short and failed writes;
// sumc links this one, and the call is direct (with LTO, the system call is inlined): a
// pointer read at run time would cost an indirect call next to every write.
int64_t write(int64_t fd, const void* buffer, uint64_t count);

extern constinit output_state output;

// One piece, written whole however many calls that takes. Returns the last call's result.
int64_t put_bytes(const char* bytes, uint64_t count);
int64_t put_measured(const char* text);
int64_t putchar(int64_t c);

// A constant text's length is known where it is compiled, so it is not measured again at
// every write (the trace and the dump write a few constants per line). Always inlined: in a
// copy of its own the text is never a constant, and every call would measure it.
[[gnu::always_inline]] inline int64_t putstr(const char* text) {
    if (__builtin_constant_p(__builtin_strlen(text)))
        return put_bytes(text, __builtin_strlen(text));
    return put_measured(text);
}

[[gnu::always_inline]] inline int64_t putendl(const char* text) {
    putstr(text);
    return putchar('\n');
}
// A word where it lies in the source (see word_length), then a newline.
int64_t putwordendl(const char* word);
void putunsigned(uint64_t value);
void putnumber(int64_t value);
void putnumberendl(int64_t value);
// The program does not call it today.
uint64_t print_split(char* const* words);

} // namespace core
