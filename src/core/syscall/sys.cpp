/*
 * Casts pointers and counts to the longs that the raw system calls take and returns the kernel's
 * result unchecked, so callers must test for negative values.
 */
#include "core/syscall/sys.hpp"

#include "core/syscall/syscall.hpp"

namespace core {

namespace {
long as_arg(const void* p) {
    return reinterpret_cast<long>(p);
}
} // namespace

void exit(int64_t status) {
    sys::exit_now(status);
}

void exit_err() {
    exit(1);
}

int64_t open(const char* path, int64_t flags) {
    return sys::syscall2(sys::nr_open, as_arg(path), flags);
}

int64_t close(int64_t fd) {
    return sys::syscall1(sys::nr_close, fd);
}

int64_t read(int64_t fd, void* buffer, uint64_t count) {
    return sys::syscall3(sys::nr_read, fd, as_arg(buffer), static_cast<long>(count));
}

int64_t lseek(int64_t fd, int64_t offset, int64_t whence) {
    return sys::syscall3(sys::nr_lseek, fd, offset, whence);
}

// Leaves the file position at the end, so a caller that reads next must seek back to seek_set
// first.
int64_t get_file_size(int64_t fd) {
    return lseek(fd, 0, seek_end);
}

} // namespace core
