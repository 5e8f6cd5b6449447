#pragma once
// String routines with this system's contracts, which differ from the C library's:
// strcmp accepts null, substr reserves the whole rest of the text, strcpy makes a new
// copy, and the digit and letter tests hold for the empty text.

#include <cstdint>

namespace core {

uint64_t strlen(const char* text);
// A word read where it lies in the source ends at its first space, newline or NUL.
inline bool ends_word(char c) {
    return c == ' ' || c == '\n' || c == '\0';
}
uint64_t word_length(const char* word);
// True where the word at b is the `length` bytes at a, which hold no word's end. Reads b only
// up to its first byte that differs, and never past the heap's end.
bool same_word(const char* a, uint64_t length, const char* b);
int64_t strcmp(const char* a, const char* b);
// The program does not call it today: split copies its pieces through copy_out.
char* substr(const char* text, int64_t start, int64_t end);
// The program does not call it today.
char* strcpy(const char* text);

bool is_num(int64_t c);
bool is_num_str(const char* text);
// The program does not call it today; only is_alpha_str does.
bool is_alpha(int64_t c);
// The program does not call it today.
bool is_alpha_str(const char* text);

// Copies the first `length` bytes of `text` into a new block of `reserve` + 1 bytes,
// NUL-terminated; for callers that already know both lengths. Ends the run when the
// block is refused.
char* copy_out(const char* text, uint64_t length, uint64_t reserve);

} // namespace core
