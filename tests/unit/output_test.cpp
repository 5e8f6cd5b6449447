#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "core/print/print.hpp"
#include "support/fake_write.hpp"

namespace {

// A standard output that takes at most `step` bytes per write and then fails or stalls
// after `capacity` bytes, recording every call.
struct fake_sink {
    static inline std::string taken;
    static inline std::string calls;
    static inline uint64_t step = 0;
    static inline uint64_t capacity = 0;
    static inline int64_t when_full = 0; // the answer once the capacity is used up

    static int64_t write(int64_t, const void* buffer, uint64_t count) {
        // The size asked for is recorded, not the size accepted, so repeats show up as a falling
        // series.
        calls += std::to_string(count) + " ";
        if (taken.size() >= capacity) return when_full;
        uint64_t n = count < step ? count : step;
        // The check for a full sink has already returned, so this unsigned difference is at least
        // 1 and can't wrap.
        if (n > capacity - taken.size()) n = capacity - taken.size();
        taken.append(static_cast<const char*>(buffer), n);
        return static_cast<int64_t>(n);
    }
};

class output_test : public testing::Test {
  protected:
    void SetUp() override {
        saved_ = core::output;
        reset();
    }
    void TearDown() override { core::output = saved_; }

    static void reset() {
        core::output = {false};
        fake_sink::taken.clear();
        fake_sink::calls.clear();
    }

    static void sink(uint64_t step, uint64_t capacity, int64_t when_full) {
        fake_sink::step = step;
        fake_sink::capacity = capacity;
        fake_sink::when_full = when_full;
    }

  private:
    core::output_state saved_{};
    testing_support::write_stand_in stand_in_{fake_sink::write};
};

TEST_F(output_test, a_short_write_is_repeated_for_the_rest_of_its_bytes) {
    sink(3, 1000, 0);
    core::putstr("mov [rbp-8], rax");
    core::putendl("");
    EXPECT_EQ(fake_sink::taken, "mov [rbp-8], rax\n");
    // Sixteen bytes at three per write leave 13, 10, 7, 4 and 1 to ask for. The 0 is the empty
    // text given to putendl and the last 1 its newline. A zero answer to an empty request doesn't
    // count as a loss.
    EXPECT_EQ(fake_sink::calls, "16 13 10 7 4 1 0 1 ");
    EXPECT_FALSE(core::output.lost);
}

TEST_F(output_test, whole_writes_make_one_call_per_piece_and_lose_nothing) {
    sink(1000, 1000, 0);
    core::putstr("");
    core::putnumber(104);
    core::putendl("ab");
    EXPECT_EQ(fake_sink::taken, "104ab\n");
    // The number goes out digit by digit, hence three requests of 1 for 104, between the 0 for the
    // empty text and the 2 and 1 for "ab" and its newline.
    EXPECT_EQ(fake_sink::calls, "0 1 1 1 2 1 ");
    EXPECT_FALSE(core::output.lost);
}

TEST_F(output_test, a_failed_or_stalled_write_marks_the_output_lost_and_the_run_goes_on) {
    const struct {
        const char* why;
        int64_t when_full;
    } cases[] = {{"no space (ENOSPC)", -28},
                 {"reader gone (EPIPE)", -32},
                 {"full non-blocking pipe (EAGAIN)", -11},
                 {"no progress", 0}};
    for (const auto& c : cases) {
        reset();
        sink(4, 6, c.when_full);
        core::putstr("xor rax");
        EXPECT_TRUE(core::output.lost) << c.why;
        // Nothing is retried in a loop and later pieces are still attempted, once each.
        core::putchar('\n');
        // Of 7 bytes the sink takes 4, then 2 of the remaining 3, which fills it at 6. The request
        // for the last byte gets the failing answer and ends the loop, and the final 1 is the
        // newline.
        EXPECT_EQ(fake_sink::calls, "7 3 1 1 ") << c.why;
        EXPECT_EQ(fake_sink::taken, "xor ra") << c.why;
    }
}

} // namespace
