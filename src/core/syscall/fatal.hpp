#pragma once
// Fatal errors: each prints its message to standard output and ends the run with status 1.

namespace core {

inline constexpr char EARGCNT[] = "[ERROR] Invalid arg count: expected 1\n";
inline constexpr char EMALLOC[] = "[ERROR] Malloc fialed!\n";
inline constexpr char ELSEEK[] = "[ERROR] lseek failed!\n";
inline constexpr char EOPEN[] = "[ERROR] open failed: ";
inline constexpr char EREAD[] = "[ERROR] read failed!\n";

[[noreturn]] void err_args();
[[noreturn]] void err_malloc();
[[noreturn]] void err_lseek();
[[noreturn]] void err_read();
[[noreturn]] void err_open(const char* path);

} // namespace core
