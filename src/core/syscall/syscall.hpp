#pragma once
// Raw x86-64 Linux system calls: arguments in rdi, rsi, rdx; the kernel clobbers rcx and r11.

#include <cstdint>

namespace core::sys {

enum number : long {
    nr_read = 0,
    nr_write = 1,
    nr_open = 2,
    nr_close = 3,
    nr_lseek = 8,
    nr_brk = 12,
    nr_exit = 60,
};

inline long syscall1(long nr, long a) {
    long ret;
    __asm__ volatile("syscall" : "=a"(ret) : "a"(nr), "D"(a) : "rcx", "r11", "memory");
    return ret;
}

inline long syscall2(long nr, long a, long b) {
    long ret;
    __asm__ volatile("syscall" : "=a"(ret) : "a"(nr), "D"(a), "S"(b) : "rcx", "r11", "memory");
    return ret;
}

inline long syscall3(long nr, long a, long b, long c) {
    long ret;
    __asm__ volatile("syscall"
                     : "=a"(ret)
                     : "a"(nr), "D"(a), "S"(b), "d"(c)
                     : "rcx", "r11", "memory");
    return ret;
}

[[noreturn]] inline void exit_now(long status) {
    for (;;)
        syscall1(nr_exit, status);
}

} // namespace core::sys
