#pragma once
// The system's own thin routines over the system calls: results come back unchanged,
// a negative one being the negated error number.

#include <cstdint>

namespace core {

[[noreturn]] void exit(int64_t status);
[[noreturn]] void exit_err();

int64_t open(const char* path, int64_t flags);
int64_t close(int64_t fd);
int64_t read(int64_t fd, void* buffer, uint64_t count);
int64_t lseek(int64_t fd, int64_t offset, int64_t whence);
int64_t get_file_size(int64_t fd);

inline constexpr int64_t seek_set = 0;
inline constexpr int64_t seek_end = 2;

} // namespace core
