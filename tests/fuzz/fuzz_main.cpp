// sumc as it runs, but with its heap in an arena of its own instead of the program break.
// The break's page tail and ASan both take bytes past the last block as valid; here a window
// past the region's end is poisoned, so a read or write beyond it is reported. The arena is
// capped, so inputs also reach the paths where a request is refused, which a real break only
// refuses at sizes a fuzzer never makes.

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <cstdint>

#include "core/mem/mem.hpp"
#include "lexer/vars/get_vars.hpp"
#include "start/run.hpp"

namespace {

constexpr uint64_t arena_size = uint64_t{1} << 20;
constexpr uint64_t guard = 4096;

uint64_t arena_start;
uint64_t arena_end;

void* at(uint64_t address) {
    return reinterpret_cast<void*>(address);
}

uint64_t arena_break(uint64_t requested_end) {
    if (requested_end == 0) return arena_end;
    if (requested_end < arena_end || requested_end - arena_start > arena_size) return arena_end;
    ASAN_UNPOISON_MEMORY_REGION(at(arena_end), requested_end - arena_end);
    ASAN_POISON_MEMORY_REGION(at(requested_end), guard);
    arena_end = requested_end;
    return arena_end;
}

} // namespace

int main(int argc, char** argv) {
    // The guard past a full arena stays inside the mapping.
    void* base = mmap(nullptr, arena_size + guard, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return 2;
    arena_start = arena_end = reinterpret_cast<uint64_t>(base);
    ASAN_POISON_MEMORY_REGION(base, guard);
    core::heap.source = arena_break;
    // The guard must sit right past the last block, not past a break moved ahead of it.
    core::heap.ahead_span = 0;
    // Every lookup through the names' index is checked against the scan; the arena's cap
    // refuses the index's memory for the larger inputs, which then take the scan. The names'
    // hash keeps its fixed key, so that an input that traps traps again when replayed.
    lexer::cross_check_index = true;
    start::run(argc, argv);
}
