#include "core/mem/mem.hpp"
#include "core/print/print.hpp"
#include "core/syscall/syscall.hpp"

namespace core {

heap_state heap = {0, 0, sys_brk};

uint64_t sys_brk(uint64_t requested_end) {
    return static_cast<uint64_t>(sys::syscall1(sys::nr_brk, static_cast<long>(requested_end)));
}

uint64_t brk_find_break() {
    return heap.source(0);
}

namespace {

void trace_served(uint64_t end, uint64_t rounded) {
    putstr(success);
    putunsigned(end);
    putstr(str_allocated);
    putunsigned(rounded);
    putendl(str_bytecnt);
}

// Deliberately without a final newline: the caller's fatal message completes the line.
void trace_refused(uint64_t answered, uint64_t requested_end) {
    putstr(failure);
    putunsigned(answered);
    putchar('\n');
    putstr(rdi_addr);
    putunsigned(requested_end);
}

} // namespace

void* malloc(uint64_t size) {
    if (heap.heap_break == 0) {
        heap.heap_start = brk_find_break();
        heap.heap_break = heap.heap_start;
    }
    // Unsigned arithmetic wraps, which is what the refusal trace reports.
    const uint64_t rounded = (size + 7) & ~uint64_t{7};
    const uint64_t requested_end = heap.heap_break + rounded;

    // A wrapped-around end would ask the system to shrink the heap under live blocks.
    const bool fits = size <= UINT64_MAX - 7 && requested_end >= heap.heap_break;
    const uint64_t answered = fits ? heap.source(requested_end) : heap.heap_break;
    if (!fits || answered != requested_end) {
        trace_refused(answered, requested_end);
        return nullptr;
    }
    heap.heap_break = requested_end;
    trace_served(requested_end, rounded);
    return reinterpret_cast<void*>(requested_end - rounded);
}

} // namespace core
