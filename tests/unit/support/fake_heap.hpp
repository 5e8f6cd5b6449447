#pragma once
// A stand-in for the program break over an arena of the test's own, so that tests never
// move the real break, from which the C library allocates too.

#include <cstdint>

#include "core/mem/mem.hpp"

namespace testing_support {

class fake_heap {
  public:
    static constexpr uint64_t arena_size = 4 << 20;

    fake_heap();
    ~fake_heap();
    fake_heap(const fake_heap&) = delete;
    fake_heap& operator=(const fake_heap&) = delete;

    // The break may grow up to this many bytes past the arena's start.
    void set_limit(uint64_t bytes);
    uint64_t start() const;

    // How often the allocator asked the system to move the break.
    int moves() const;

  private:
    core::heap_state saved_;
};

} // namespace testing_support
