#pragma once
// The heap: a region that only grows, one traced block per request, nothing ever freed.

#include <cstdint>

namespace core {

inline constexpr char success[] = "[MALLOC] INFO new address: ";
inline constexpr char str_allocated[] = " allocated ";
inline constexpr char str_bytecnt[] = " bytes";
inline constexpr char failure[] = "[MALLOC] ERROR rax address: ";
inline constexpr char rdi_addr[] = "rdx address: ";

// Where the region's end comes from: asked to move the end to an address, it answers the
// end that holds afterwards (asked for 0, the current one). The process's program break
// by default, which must then be ours alone: a hosted build is sound only where the C
// library's allocator keeps off the break (as under the sanitizers). Unit tests put a fake
// break over an arena of their own here.
using break_source = uint64_t (*)(uint64_t requested_end);

// The source's end runs ahead of the blocks, so that one system call serves many, but stays
// short of the next boundary of this span past the heap's own end. With transparent huge
// pages always on, the kernel backs a whole aligned 2 MiB range with one huge page at its
// first touch once the region covers it, and a line's block touches one page of a large
// reserve: a reserve across that boundary would cost up to 2 MiB per line where the same
// run without a reserve costs a page.
inline constexpr uint64_t huge_page = uint64_t{2} << 20;
inline constexpr uint64_t page_size = 4096;

struct heap_state {
    uint64_t heap_break; // one past the last byte handed out; 0 before the first request
    uint64_t heap_start;
    break_source source;
    // Where the source's end stands: at heap_break or ahead of it. The trace never shows
    // it; everything between heap_break and here is still as the source gave it.
    uint64_t source_end;
    // A power of two of at least a page, or 0 to move the source's end to each block's end.
    uint64_t ahead_span;
};

extern constinit heap_state heap;

uint64_t sys_brk(uint64_t requested_end);
uint64_t brk_find_break();
// Every block comes zero-filled: the region grows only into memory the system hands out
// cleared, and nothing writes past heap_break. split's list terminator, substr's
// terminator and the lexer context's current index are never written and rely on it.
void* malloc(uint64_t size);
// Memory past the heap's last block, which the trace never shows: for the one caller that
// takes it once after the run's last block, so that it can neither move nor refuse a block
// the trace shows. Zero-filled as the source gave it; null where the source refuses it.
void* untraced_tail(uint64_t size);

void* memchr(const void* p, int64_t c, uint64_t n);

} // namespace core
