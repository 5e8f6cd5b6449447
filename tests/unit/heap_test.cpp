#include <cstdint>
#include <gtest/gtest.h>

#include "core/mem/mem.hpp"
#include "support/capture.hpp"
#include "support/fake_heap.hpp"
#include "support/trace.hpp"

namespace {

using testing_support::captured;
using testing_support::refused;
using testing_support::served;

class heap_test : public ::testing::Test {
  protected:
    testing_support::fake_heap heap;
    uint64_t s = heap.start();

    uint64_t alloc(uint64_t size, std::string& out) {
        void* p = nullptr;
        out = captured([&] { p = core::malloc(size); });
        return reinterpret_cast<uint64_t>(p);
    }
};

TEST_F(heap_test, blocks_follow_one_another_and_trace_the_new_end) {
    std::string out;
    EXPECT_EQ(alloc(11, out), s);
    EXPECT_EQ(out, served(s + 16, 16));
    EXPECT_EQ(core::heap.heap_start, s);
    EXPECT_EQ(alloc(64, out), s + 16);
    EXPECT_EQ(out, served(s + 80, 64));
    // A request for nothing is served at the current end, where the next block starts.
    EXPECT_EQ(alloc(0, out), s + 80);
    EXPECT_EQ(out, served(s + 80, 0));
    EXPECT_EQ(alloc(1, out), s + 80);
}

TEST_F(heap_test, sizes_round_up_to_a_multiple_of_eight) {
    const struct {
        uint64_t request, traced;
    } cases[] = {{0, 0}, {1, 8}, {7, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 24}, {4095, 4096}};
    uint64_t end = s;
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(alloc(c.request, out), end) << c.request;
        end += c.traced;
        EXPECT_EQ(out, served(end, c.traced)) << c.request;
    }
}

TEST_F(heap_test, a_block_is_zero_filled_and_overlaps_no_earlier_one) {
    std::string out;
    auto* first = reinterpret_cast<unsigned char*>(alloc(24, out));
    for (int i = 0; i < 24; ++i)
        first[i] = 0xff;
    auto* second = reinterpret_cast<unsigned char*>(alloc(40, out));
    ASSERT_EQ(second, first + 24);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(second[i], 0) << i;
}

TEST_F(heap_test, a_refused_request_leaves_the_end_where_it_was) {
    heap.set_limit(32);
    std::string out;
    EXPECT_EQ(alloc(24, out), s);
    EXPECT_EQ(alloc(9, out), 0u);
    EXPECT_EQ(out, refused(s + 24, s + 40));
    EXPECT_EQ(core::heap.heap_break, s + 24);
    // The next request is measured from the same end and may still fit.
    EXPECT_EQ(alloc(8, out), s + 24);
    EXPECT_EQ(out, served(s + 32, 8));
}

TEST_F(heap_test, a_refused_first_request_still_establishes_the_region) {
    heap.set_limit(0);
    std::string out;
    EXPECT_EQ(alloc(1, out), 0u);
    EXPECT_EQ(out, refused(s, s + 8));
    EXPECT_EQ(core::heap.heap_start, s);
    EXPECT_EQ(core::heap.heap_break, s);
}

// Asking the system for a wrapped-around end could shrink the heap under live blocks, so
// such a request is refused without asking; the trace shows the end modulo 2^64.
TEST_F(heap_test, a_request_past_the_address_space_is_refused_without_asking) {
    std::string out;
    alloc(8, out);
    const int moves = heap.moves();
    const struct {
        uint64_t size, requested_end;
    } cases[] = {
        {UINT64_MAX, s + 8},                                   // rounding itself wraps to 0
        {UINT64_MAX - 6, s + 8},                               // so does this one
        {UINT64_MAX - 7 - s, 0},                               // the end wraps to exactly 0
        {uint64_t{1} << 63 | 8, s + 16 + (uint64_t{1} << 63)}, // fits: asked, refused
    };
    for (const auto& c : cases) {
        EXPECT_EQ(alloc(c.size, out), 0u) << c.size;
        EXPECT_EQ(out, refused(s + 8, c.requested_end)) << c.size;
        EXPECT_EQ(core::heap.heap_break, s + 8);
    }
    EXPECT_EQ(heap.moves(), moves + 1) << "only the request that fits in 64 bits asks";
}

} // namespace
