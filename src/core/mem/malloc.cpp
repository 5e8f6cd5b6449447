#include "core/mem/mem.hpp"
#include "core/print/print.hpp"
#include "core/syscall/syscall.hpp"

namespace core {

constinit heap_state heap = {0, 0, sys_brk, 0, huge_page};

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
void trace_refused(uint64_t end, uint64_t requested_end) {
    putstr(failure);
    putunsigned(end);
    putchar('\n');
    putstr(rdi_addr);
    putunsigned(requested_end);
}

// How far the source's end may run ahead of a heap ending at end: to the last page before
// the next span boundary past end's page, where the kernel's view of huge-page ranges is the
// one it would have at end. 0 where no reserve is taken.
uint64_t reserve_end(uint64_t end) {
    const uint64_t span = heap.ahead_span;
    if (span == 0 || end > UINT64_MAX - 2 * span) return 0;
    const uint64_t page_end = (end + page_size - 1) & ~(page_size - 1);
    return (page_end & ~(span - 1)) + span - page_size;
}

// Makes the source's end reach at least end: ahead of it where the source allows, else
// exactly end, so that a request is refused exactly when asking for its own end is.
bool reach(uint64_t end) {
    if (end <= heap.source_end) return true;
    const uint64_t ahead = reserve_end(end);
    if (ahead > end && heap.source(ahead) == ahead) {
        heap.source_end = ahead;
        return true;
    }
    if (heap.source(end) != end) return false;
    heap.source_end = end;
    return true;
}

} // namespace

void* malloc(uint64_t size) {
    if (heap.heap_break == 0) {
        heap.heap_start = brk_find_break();
        heap.heap_break = heap.heap_start;
        heap.source_end = heap.heap_start;
    }
    // Unsigned arithmetic wraps, which is what the refusal trace reports.
    const uint64_t rounded = (size + 7) & ~uint64_t{7};
    const uint64_t requested_end = heap.heap_break + rounded;

    // A wrapped-around end would ask the system to shrink the heap under live blocks.
    const bool fits = size <= UINT64_MAX - 7 && requested_end >= heap.heap_break;
    if (!fits || !reach(requested_end)) {
        // The heap's own end, never the source's: a step may have left that beyond it.
        trace_refused(heap.heap_break, requested_end);
        return nullptr;
    }
    heap.heap_break = requested_end;
    trace_served(requested_end, rounded);
    return reinterpret_cast<void*>(requested_end - rounded);
}

void* untraced_tail(uint64_t size) {
    const uint64_t rounded = (size + 7) & ~uint64_t{7};
    const uint64_t end = heap.heap_break + rounded;
    if (heap.heap_break == 0 || size > UINT64_MAX - 7 || end < heap.heap_break || !reach(end))
        return nullptr;
    return reinterpret_cast<void*>(heap.heap_break);
}

} // namespace core
