// The process entry. The kernel leaves the argument count at the stack pointer with the
// argument vector right above it, then the environment and the auxiliary vector, each ended by
// a null; the stack is realigned before any C++ code runs.

#include <cstdint>

#include "lexer/vars/name_index.hpp"
#include "start/run.hpp"

namespace {

constexpr uint64_t at_null = 0;
constexpr uint64_t at_random = 25;

// The kernel's 16 random bytes for this run, or null where it gave none.
const unsigned char* random_bytes(uint64_t* initial_stack) {
    uint64_t* p = initial_stack + 1 + initial_stack[0] + 1;
    while (*p != 0)
        ++p;
    for (++p; p[0] != at_null; p += 2)
        if (p[0] == at_random) return reinterpret_cast<const unsigned char*>(p[1]);
    return nullptr;
}

} // namespace

extern "C" [[noreturn, gnu::used]] void sumc_entry(uint64_t* initial_stack) {
    lexer::key_names(random_bytes(initial_stack));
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
