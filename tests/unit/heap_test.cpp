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

uint64_t alloc(uint64_t size, std::string& out) {
    void* p = nullptr;
    out = captured([&] { p = core::malloc(size); });
    return reinterpret_cast<uint64_t>(p);
}

// The trace and every refusal must not depend on how far the allocator moves the break
// ahead of the heap: exactly to each block's end (0), to the end of its page, or further.
class heap_test : public ::testing::TestWithParam<uint64_t> {
  protected:
    testing_support::fake_heap heap{GetParam()};
    uint64_t s = heap.start();
};

INSTANTIATE_TEST_SUITE_P(spans, heap_test,
                         ::testing::Values(uint64_t{0}, core::page_size, 2 * core::page_size,
                                           core::huge_page),
                         [](const auto& p) { return "ahead_" + std::to_string(p.param); });

TEST_P(heap_test, blocks_follow_one_another_and_trace_the_new_end) {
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

TEST_P(heap_test, sizes_round_up_to_a_multiple_of_eight) {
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

TEST_P(heap_test, a_block_is_zero_filled_and_overlaps_no_earlier_one) {
    std::string out;
    auto* first = reinterpret_cast<unsigned char*>(alloc(24, out));
    for (int i = 0; i < 24; ++i)
        first[i] = 0xff;
    auto* second = reinterpret_cast<unsigned char*>(alloc(40, out));
    ASSERT_EQ(second, first + 24);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(second[i], 0) << i;
}

TEST_P(heap_test, a_refused_request_leaves_the_end_where_it_was) {
    heap.set_limit(32);
    std::string out;
    EXPECT_EQ(alloc(24, out), s);
    EXPECT_EQ(alloc(9, out), 0u);
    // The heap's own end, even where a step left the break past it.
    EXPECT_EQ(out, refused(s + 24, s + 40));
    EXPECT_EQ(core::heap.heap_break, s + 24);
    // The next request is measured from the same end and may still fit.
    EXPECT_EQ(alloc(8, out), s + 24);
    EXPECT_EQ(out, served(s + 32, 8));
}

TEST_P(heap_test, a_refused_first_request_still_establishes_the_region) {
    heap.set_limit(0);
    std::string out;
    EXPECT_EQ(alloc(1, out), 0u);
    EXPECT_EQ(out, refused(s, s + 8));
    EXPECT_EQ(core::heap.heap_start, s);
    EXPECT_EQ(core::heap.heap_break, s);
}

// Asking the system for a wrapped-around end could shrink the heap under live blocks, so
// such a request is refused without asking; the trace shows the end modulo 2^64.
TEST_P(heap_test, a_request_past_the_address_space_is_refused_without_asking) {
    std::string out;
    alloc(8, out);
    const struct {
        uint64_t size, requested_end;
        bool asks;
    } cases[] = {
        {UINT64_MAX, s + 8, false},                                  // rounding wraps to 0
        {UINT64_MAX - 6, s + 8, false},                              // so does this one
        {UINT64_MAX - 7 - s, 0, false},                              // the end wraps to 0
        {uint64_t{1} << 63 | 8, s + 16 + (uint64_t{1} << 63), true}, // fits: asked, refused
    };
    for (const auto& c : cases) {
        const int moves = heap.moves();
        EXPECT_EQ(alloc(c.size, out), 0u) << c.size;
        EXPECT_EQ(out, refused(s + 8, c.requested_end)) << c.size;
        EXPECT_EQ(core::heap.heap_break, s + 8);
        EXPECT_EQ(heap.moves() > moves, c.asks) << c.size;
    }
}

TEST(heap_ahead, one_move_of_the_break_serves_many_blocks) {
    // From a block's end the break moves to the last page before the next 8 KiB boundary.
    testing_support::fake_heap heap{2 * core::page_size};
    const uint64_t s = heap.start();
    std::string out;
    for (uint64_t i = 0; i < 64; ++i) {
        auto* block = reinterpret_cast<unsigned char*>(alloc(64, out));
        ASSERT_EQ(out, served(s + 64 * (i + 1), 64)) << i;
        for (int k = 0; k < 64; ++k)
            block[k] = 0xff;
    }
    EXPECT_EQ(heap.moves(), 1);
    EXPECT_EQ(heap.current(), s + 4096);
    // A block past it moves the break once more, from that block's own end.
    EXPECT_EQ(alloc(128, out), s + 4096);
    EXPECT_EQ(heap.moves(), 2);
    EXPECT_EQ(heap.current(), s + 3 * 4096);
}

// A huge page is used for an aligned 2 MiB range once the region covers all of it, so the
// break never covers one that the heap's own end, rounded up to a page, does not reach.
TEST(heap_ahead, the_break_stops_short_of_the_next_huge_page_range) {
    testing_support::fake_heap heap;
    const uint64_t s = heap.start();
    const uint64_t huge = core::huge_page;
    std::string out;
    const uint64_t sizes[] = {8,        1000,     huge - 4096, 4096,     8,
                              3 * huge, huge / 2, huge - 8,    huge + 8, 1};
    uint64_t end = s;
    for (uint64_t size : sizes) {
        ASSERT_EQ(alloc(size, out), end) << size;
        end += (size + 7) & ~uint64_t{7};
        const uint64_t covered = ((end + 4095) & ~uint64_t{4095}) & ~(huge - 1);
        EXPECT_GE(heap.current(), end) << size;
        EXPECT_LT(heap.current(), covered + huge) << size;
    }
    EXPECT_LT(heap.moves(), 10) << "some blocks come from what the break already covers";
    // Nothing was written past the heap's end.
    for (uint64_t a = end; a < heap.current(); ++a)
        ASSERT_EQ(*reinterpret_cast<unsigned char*>(a), 0) << a - s;
}

// The bound exactly: a heap that ends on the last page below a boundary leaves the break
// there, and one byte of the next page lets it run to the last page below the boundary after.
TEST(heap_ahead, a_block_ending_one_page_below_a_huge_page_boundary_keeps_the_break_below_it) {
    const uint64_t huge = core::huge_page, page = core::page_size;
    const struct {
        uint64_t size, break_at; // the first block's size; where the break then stands
    } cases[] = {{huge - page - 8, huge - page},
                 {huge - page, huge - page},
                 {huge - page + 8, 2 * huge - page},
                 {huge - 8, 2 * huge - page},
                 {8, huge - page}};
    for (const auto& c : cases) {
        testing_support::fake_heap heap;
        const uint64_t s = heap.start();
        std::string out;
        ASSERT_EQ(alloc(c.size, out), s) << c.size;
        EXPECT_EQ(heap.current() - s, c.break_at) << c.size;
    }
}

TEST(heap_ahead, under_a_limit_a_refused_move_asks_for_the_exact_end) {
    testing_support::fake_heap heap{2 * core::page_size};
    const uint64_t s = heap.start();
    heap.set_limit(96);
    std::string out;
    EXPECT_EQ(alloc(24, out), s);
    EXPECT_EQ(out, served(s + 24, 24));
    EXPECT_EQ(heap.moves(), 2) << "ahead, refused, then the block's own end";
    EXPECT_EQ(heap.current(), s + 24);
    // Refused exactly where the block's own end does not fit, served where it does.
    EXPECT_EQ(alloc(80, out), 0u);
    EXPECT_EQ(out, refused(s + 24, s + 104));
    EXPECT_EQ(alloc(72, out), s + 24);
    EXPECT_EQ(out, served(s + 96, 72));
    EXPECT_EQ(heap.current(), s + 96);
}

TEST(heap_ahead, a_refusal_traces_the_heaps_end_not_the_breaks) {
    testing_support::fake_heap heap{2 * core::page_size};
    const uint64_t s = heap.start();
    heap.set_limit(5000);
    std::string out;
    alloc(8, out);
    ASSERT_EQ(heap.current(), s + 4096);
    EXPECT_EQ(alloc(8192, out), 0u);
    EXPECT_EQ(out, refused(s + 8, s + 8200));
    EXPECT_EQ(core::heap.heap_break, s + 8);
    // What the break already covers is still served without asking again.
    const int moves = heap.moves();
    EXPECT_EQ(alloc(64, out), s + 8);
    EXPECT_EQ(heap.moves(), moves);
}

} // namespace
