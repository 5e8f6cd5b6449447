/*
 * Tests the string helpers: comparison, byte search, character classes and the copying functions.
 * The first three need no memory. The copying tests run on a fake heap, where the printed trace
 * reveals the size and position of each block, and a lowered limit forces the allocation failure
 * that ends the run.
 */
#include <cstdint>
#include <gtest/gtest.h>
#include <string>

#include "core/mem/mem.hpp"
#include "core/string/string.hpp"
#include "support/capture.hpp"
#include "support/fake_heap.hpp"
#include "support/trace.hpp"

namespace {

using testing_support::captured;

TEST(strcmp_test, orders_texts_bytewise_unsigned_and_nulls_first) {
    // Byte 255 is negative where char is signed, so a signed comparison would put it before "a"
    // and give -1.
    const char high[] = {static_cast<char>(255), 0};
    const struct {
        const char* a;
        const char* b;
        int64_t expected;
    } cases[] = {
        {"", "", 0},      {"", "a", -1},         {"a", "", 1},      {"ab", "abc", -1},
        {"abc", "ab", 1}, {"abc", "abc", 0},     {"abd", "abc", 1}, {high, "a", 1},
        {"a", high, -1},  {nullptr, nullptr, 0}, {nullptr, "", -1}, {"", nullptr, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::strcmp(c.a, c.b), c.expected)
            << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
}

TEST(memchr_test, stops_at_the_byte_or_the_terminator_and_ignores_the_size) {
    // The letter c occurs twice, so the expected text + 2 also shows that the first match wins.
    char text[] = "xyc-c";
    EXPECT_EQ(core::memchr(text, 'z', 0), text) << "size 0 gives the start whatever it holds";
    EXPECT_EQ(core::memchr(text, 'c', 1), text + 2) << "the size bounds nothing";
    EXPECT_EQ(core::memchr(text, 'q', 5), text + 5) << "no byte: the terminator";
    EXPECT_EQ(core::memchr(text, 'c' + 256, 5), text + 2) << "only the low 8 bits count";
    EXPECT_EQ(core::memchr(nullptr, 'c', 5), nullptr);
}

TEST(char_class_test, digit_and_letter_tests_hold_for_the_empty_text) {
    // The odd characters sit right beside the accepted ranges: '/' and ':' around the digits, '@'
    // and '[' around the capitals, '`' and '{' around the small letters. An off-by-one bound would
    // let one of them through.
    const struct {
        const char* text;
        bool num, alpha;
    } cases[] = {{"", true, true},     {"0123456789", true, false}, {"19", true, false},
                 {"1a", false, false}, {"-1", false, false},        {"-", false, false},
                 {"aZ", false, true},  {"a1", false, false},        {"/", false, false},
                 {":", false, false},  {"@[`{", false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(core::is_num_str(c.text), c.num) << c.text;
        EXPECT_EQ(core::is_alpha_str(c.text), c.alpha) << c.text;
    }
    // Only the low 8 bits count here as well. The codes 47 and 58 below are the direct neighbours
    // of '0' and '9'.
    EXPECT_TRUE(core::is_num('0' + 256));
    EXPECT_FALSE(core::is_num(47));
    EXPECT_FALSE(core::is_num(58));
}

class copy_test : public ::testing::Test {
  protected:
    testing_support::fake_heap heap;
};

// The block reserves the whole text plus one, whatever stretch is copied out.
TEST_F(copy_test, substr_copies_the_range_into_a_block_sized_by_the_whole_text) {
    // The end index is exclusive, so 1 to 3 of "hello" gives "el", and start equal to end gives an
    // empty text, even at the terminator. Block sizes are rounded up to 8: "hello" needs 6 and
    // takes 8, "abcdefghi" needs 10 and takes 16.
    const struct {
        const char* text;
        int64_t start, end;
        const char* piece;
        uint64_t traced;
    } cases[] = {{"hello", 0, 0, "", 8}, {"hello", 0, 5, "hello", 8},   {"hello", 1, 3, "el", 8},
                 {"hello", 5, 5, "", 8}, {"abcdefghi", 2, 4, "cd", 16}, {"", 0, 0, "", 8}};
    // The cases share one heap and nothing is released between them, so the expected end address
    // grows from case to case.
    uint64_t end = heap.start();
    for (const auto& c : cases) {
        char* piece = nullptr;
        const std::string out = captured([&] { piece = core::substr(c.text, c.start, c.end); });
        ASSERT_NE(piece, nullptr) << c.text;
        EXPECT_STREQ(piece, c.piece);
        end += c.traced;
        EXPECT_EQ(out, testing_support::served(end, c.traced)) << c.text;
    }
}

TEST_F(copy_test, substr_out_of_range_gives_null_and_takes_no_block) {
    // These cover a null text, a start after the end, an end or start past the terminator, and
    // negative positions. The range 6 to 6 fails although it is empty, because position 5 is the
    // last valid one in "hello".
    const struct {
        const char* text;
        int64_t start, end;
    } cases[] = {{nullptr, 0, 0}, {"hello", 3, 2},  {"hello", 0, 6},
                 {"hello", 6, 6}, {"hello", -1, 2}, {"hello", -3, -1}};
    for (const auto& c : cases) {
        char* piece = reinterpret_cast<char*>(1);
        EXPECT_EQ(captured([&] { piece = core::substr(c.text, c.start, c.end); }), "");
        EXPECT_EQ(piece, nullptr) << c.start << ".." << c.end;
    }
    // The fake heap sets this field to 0 when it is built, so a value still at 0 means the
    // allocator never set up its break.
    EXPECT_EQ(core::heap.heap_break, 0u) << "no request reached the heap";
}

TEST_F(copy_test, strcpy_makes_a_new_copy) {
    const char text[] = "abc";
    char* copy = nullptr;
    const std::string out = captured([&] { copy = core::strcpy(text); });
    EXPECT_STREQ(copy, "abc");
    EXPECT_NE(copy, text);
    EXPECT_EQ(out, testing_support::served(heap.start() + 8, 8));
}

TEST_F(copy_test, a_refused_copy_ends_the_run_with_the_allocation_error) {
    heap.set_limit(0);
    const uint64_t s = heap.start();
    // The refusal trace has no newline at its end, so the fatal message follows directly on the
    // same line.
    const std::string expected = testing_support::refused(s, s + 8) + "[ERROR] Malloc fialed!\n";
    // Each statement runs in its own child and leaves the parent's heap untouched, which is why
    // both can expect the same addresses.
    EXPECT_ENDS_RUN_WITH(core::substr("abc", 0, 1), expected);
    EXPECT_ENDS_RUN_WITH(core::strcpy("abc"), expected);
}

} // namespace
