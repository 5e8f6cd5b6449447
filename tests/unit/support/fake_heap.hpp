#pragma once
// A stand-in for the program break over an arena of the test's own, so that tests never
// move the real break, from which the C library allocates too.

#include <cstdint>

#include "core/mem/mem.hpp"

namespace testing_support {

class fake_heap {
  public:
    // Room for the break to run a few huge pages ahead, as it does on the real break; the
    // pages are only touched where blocks are used.
    static constexpr uint64_t arena_size = 8 * core::huge_page;

    // The arena starts on a huge-page boundary, so that where the allocator stops the break
    // ahead of the heap does not depend on where the test's memory happens to lie.
    explicit fake_heap(uint64_t ahead_span = core::huge_page);
    ~fake_heap();
    fake_heap(const fake_heap&) = delete;
    fake_heap& operator=(const fake_heap&) = delete;

    // The break may grow up to this many bytes past the arena's start.
    void set_limit(uint64_t bytes);
    uint64_t start() const;
    // Where the fake break stands, which may lie past the heap's end.
    uint64_t current() const;

    // How often the allocator asked the system to move the break, refused asks included.
    int moves() const;

  private:
    core::heap_state saved_;
    void* mapping_;
};

} // namespace testing_support
