// The process entry. The kernel leaves the argument count at the stack pointer with the
// argument vector right above it; the stack is realigned before any C++ code runs.

#include <cstdint>

#include "start/run.hpp"

extern "C" [[noreturn, gnu::used]] void sumc_entry(uint64_t* initial_stack) {
    start::run(static_cast<int64_t>(initial_stack[0]), reinterpret_cast<char**>(initial_stack + 1));
}

// The freestanding build runs no constructors (nothing walks .init_array), so every
// namespace-scope object is constexpr or constinit, and the build fails on an initializer.
__asm__(".pushsection .text\n"
        ".globl _start\n"
        ".type _start, @function\n"
        "_start:\n"
        "    xor %ebp, %ebp\n"
        "    mov %rsp, %rdi\n"
        "    and $-16, %rsp\n"
        "    call sumc_entry\n"
        "    hlt\n"
        ".size _start, . - _start\n"
        ".popsection\n");
