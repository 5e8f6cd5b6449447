/*
 * Plays the program break over a private mapping. Building a fake_heap maps the arena and points
 * core::heap at fake_break, and destroying it unmaps the arena and restores the saved state. The
 * arena record is a single global, so one fake heap can be in use at a time.
 */
#include "support/fake_heap.hpp"

#include <sys/mman.h>

#include <stdexcept>

namespace testing_support {

namespace {
struct arena {
    unsigned char* base = nullptr;
    uint64_t current = 0;
    uint64_t limit = 0;
    int moves = 0;
};
constinit arena the_arena;

uint64_t fake_break(uint64_t requested_end) {
    // A request for 0 only asks where the break stands and isn't counted as a move.
    if (requested_end == 0) return the_arena.current;
    ++the_arena.moves;
    const auto start = reinterpret_cast<uint64_t>(the_arena.base);
    // A refused request leaves the break where it was, and the caller can tell from the unchanged
    // address returned.
    if (requested_end >= start && requested_end - start <= the_arena.limit)
        the_arena.current = requested_end;
    return the_arena.current;
}
} // namespace

fake_heap::fake_heap(uint64_t ahead_span) : saved_(core::heap) {
    // Fresh anonymous pages read 0, as the break's do.
    mapping_ = mmap(nullptr, arena_size + core::huge_page, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping_ == MAP_FAILED) throw std::runtime_error("no arena");
    // Rounds up to a huge-page boundary. The extra huge page in the mapping covers the bytes
    // skipped, so arena_size bytes still follow.
    const uint64_t base =
        (reinterpret_cast<uint64_t>(mapping_) + core::huge_page - 1) & ~(core::huge_page - 1);
    the_arena = {reinterpret_cast<unsigned char*>(base), base, arena_size, 0};
    core::heap = {0, 0, fake_break, 0, ahead_span};
}

fake_heap::~fake_heap() {
    munmap(mapping_, arena_size + core::huge_page);
    the_arena = {};
    core::heap = saved_;
}

void fake_heap::set_limit(uint64_t bytes) {
    the_arena.limit = bytes < arena_size ? bytes : arena_size;
}

uint64_t fake_heap::start() const {
    return reinterpret_cast<uint64_t>(the_arena.base);
}

uint64_t fake_heap::current() const {
    return the_arena.current;
}

int fake_heap::moves() const {
    return the_arena.moves;
}

} // namespace testing_support
