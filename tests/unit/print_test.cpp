/*
 * Compares the exact bytes the number and text printers send to descriptor 1, gathered by
 * captured(), with literal text. Number cases sit in tables, and a failure message ends with the
 * value that caused it.
 */
#include <cstdint>
#include <gtest/gtest.h>
#include <string>

#include "core/print/print.hpp"
#include "support/capture.hpp"

namespace {

using testing_support::captured;

TEST(putnumber_test, writes_decimal_with_a_sign_only_below_zero) {
    // Neighbours such as 9 and 10 or 99 and 100 straddle a change in digit count; 104 and 1009
    // hold inner zeros. INT64_MIN has no positive counterpart in int64_t, so negating it as a
    // signed value would overflow.
    const struct {
        int64_t value;
        const char* text;
    } cases[] = {{0, "0"},
                 {9, "9"},
                 {10, "10"},
                 {99, "99"},
                 {100, "100"},
                 {104, "104"},
                 {1009, "1009"},
                 {99999, "99999"},
                 {403271216, "403271216"},
                 {INT64_MAX, "9223372036854775807"},
                 {-1, "-1"},
                 {-120, "-120"},
                 {INT64_MIN, "-9223372036854775808"}};
    for (const auto& c : cases)
        EXPECT_EQ(captured([&] { core::putnumber(c.value); }), c.text) << c.value;
    EXPECT_EQ(captured([] { core::putnumberendl(7); }), "7\n");
}

TEST(putunsigned_test, writes_every_digit_of_the_whole_range) {
    // The last two values exceed INT64_MAX and would turn negative if handled as int64_t.
    const struct {
        uint64_t value;
        const char* text;
    } cases[] = {{0, "0"},
                 {1, "1"},
                 {10, "10"},
                 {110, "110"},
                 {1000000000000000000u, "1000000000000000000"},
                 {10000000000000000000u, "10000000000000000000"},
                 {UINT64_MAX, "18446744073709551615"}};
    for (const auto& c : cases)
        EXPECT_EQ(captured([&] { core::putunsigned(c.value); }), c.text) << c.value;
}

TEST(putstr_test, writes_texts_whole_and_lines_with_their_newline) {
    EXPECT_EQ(captured([] { core::putstr(""); }), "");
    EXPECT_EQ(captured([] { core::putendl(""); }), "\n");
    EXPECT_EQ(captured([] { core::putstr("a b\tc\r"); }), "a b\tc\r");
    // 'x' + 256 is 376, whose low byte is 120, 'x' again.
    EXPECT_EQ(captured([] { core::putchar('x' + 256); }), "x");
    // The null pointer ends the list uncounted, while the empty word still gets its newline and
    // counts.
    char* words[] = {const_cast<char*>("one"), const_cast<char*>(""), nullptr};
    uint64_t count = 0;
    EXPECT_EQ(captured([&] { count = core::print_split(words); }), "one\n\n");
    EXPECT_EQ(count, 2u);
}

} // namespace
