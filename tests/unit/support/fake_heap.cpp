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
    if (requested_end == 0) return the_arena.current;
    ++the_arena.moves;
    const auto start = reinterpret_cast<uint64_t>(the_arena.base);
    if (requested_end >= start && requested_end - start <= the_arena.limit)
        the_arena.current = requested_end;
    return the_arena.current;
}
} // namespace

fake_heap::fake_heap(uint64_t step) : saved_(core::heap) {
    // Fresh anonymous pages read 0, as the break's do.
    void* base = mmap(nullptr, arena_size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) throw std::runtime_error("no arena");
    the_arena = {static_cast<unsigned char*>(base), reinterpret_cast<uint64_t>(base), arena_size,
                 0};
    core::heap = {0, 0, fake_break, 0, step};
}

fake_heap::~fake_heap() {
    munmap(the_arena.base, arena_size);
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
