/*
 * Makes one system call and returns its result as is; put_bytes handles short counts.
 */
#include "core/print/print.hpp"
#include "core/syscall/syscall.hpp"

namespace core {

int64_t write(int64_t fd, const void* buffer, uint64_t count) {
    return sys::syscall3(sys::nr_write, fd, reinterpret_cast<long>(buffer),
                         static_cast<long>(count));
}

} // namespace core
