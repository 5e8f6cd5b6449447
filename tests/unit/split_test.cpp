/*
 * Checks how split cuts a text, counts its pieces and allocates them. Each case runs on a fresh
 * fake heap and lists the expected pieces along with the block sizes in the order they are
 * requested. The captured trace is compared with lines rebuilt from those sizes, so an extra,
 * missing or reordered allocation fails the test.
 */
#include <cstdint>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include "core/mem/mem.hpp"
#include "core/string/split.hpp"
#include "support/capture.hpp"
#include "support/fake_heap.hpp"
#include "support/trace.hpp"

namespace {

struct split_case {
    const char* name;
    std::string text;
    char separator;
    std::vector<std::string> pieces;
    std::vector<uint64_t> traced; // the array first, then one block per piece
};

// GoogleTest finds this function by argument-dependent lookup and uses it to show a case by its
// name, not by a dump of its bytes.
void PrintTo(const split_case& c, std::ostream* os) {
    *os << c.name;
}

class split_test : public ::testing::TestWithParam<split_case> {
  protected:
    testing_support::fake_heap heap;
};

TEST_P(split_test, cuts_at_runs_and_sizes_each_piece_by_the_rest_of_the_text) {
    const split_case& c = GetParam();
    char** list = nullptr;
    const std::string out =
        testing_support::captured([&] { list = core::split(c.text.c_str(), c.separator); });
    ASSERT_NE(list, nullptr);

    std::vector<std::string> pieces;
    // The list carries no length, so a null pointer marks its end.
    for (char** p = list; *p != nullptr; ++p)
        pieces.emplace_back(*p);
    EXPECT_EQ(pieces, c.pieces);
    EXPECT_EQ(core::get_split_count(list), c.pieces.size());
    EXPECT_EQ(core::count_splits(c.text.c_str(), c.separator), c.pieces.size());

    std::string expected;
    uint64_t end = heap.start();
    // Blocks lie back to back and a trace line shows the end of its block, so the size is added
    // before the line is built. Sizes 24, 8, 8 give ends at 24, 32 and 40 past the start.
    for (uint64_t size : c.traced)
        expected += testing_support::served(end += size, size);
    EXPECT_EQ(out, expected);
}

// The array takes 8 bytes per piece plus 8 for the closing null, so seven words need 64. A piece
// reserves the text from its start to the very end plus a terminator, rounded up to 8: "x" has 13
// bytes ahead of it and takes 16, while "+" has 7 and takes 8. A leading run of separators yields
// one empty piece, a trailing run yields none.
INSTANTIATE_TEST_SUITE_P(
    tables, split_test,
    ::testing::Values(
        split_case{"seven_words",
                   "x = a + 3 - b",
                   ' ',
                   {"x", "=", "a", "+", "3", "-", "b"},
                   {64, 16, 16, 16, 8, 8, 8, 8}},
        split_case{"empty", "", ' ', {""}, {16, 8}},
        split_case{"separators_only", "   ", ' ', {""}, {16, 8}},
        split_case{"leading_run", "  a b", ' ', {"", "a", "b"}, {32, 8, 8, 8}},
        split_case{"trailing_run", "a b  ", ' ', {"a", "b"}, {24, 8, 8}},
        split_case{"inner_run", "a  b", ' ', {"a", "b"}, {24, 8, 8}},
        split_case{"no_separator", "abc", ' ', {"abc"}, {16, 8}},
        split_case{"tab_and_cr_stay", "a\tc d\r", ' ', {"a\tc", "d\r"}, {24, 8, 8}},
        split_case{"two_lines", "a = 5\nb = a + 3\n", '\n', {"a = 5", "b = a + 3"}, {24, 24, 16}},
        split_case{"blank_lines_vanish", "a\n\n\nb", '\n', {"a", "b"}, {24, 8, 8}},
        split_case{"leading_newlines", "\n\nx", '\n', {"", "x"}, {24, 8, 8}},
        split_case{"newlines_only", "\n\n\n", '\n', {""}, {16, 8}},
        split_case{"cr_stays_at_line_end", "a\r\nb\r\n", '\n', {"a\r", "b\r"}, {24, 8, 8}}),
    [](const ::testing::TestParamInfo<split_case>& p) { return std::string(p.param.name); });

TEST(split_refusal_test, a_refused_array_gives_null_and_makes_no_piece) {
    testing_support::fake_heap heap;
    // Two pieces need an array of three pointers, 24 bytes, which is more than the limit of 8.
    heap.set_limit(8);
    // A non-null start value shows that the null comes from split itself.
    char** list = reinterpret_cast<char**>(1);
    const std::string out = testing_support::captured([&] { list = core::split("a b", ' '); });
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(out, testing_support::refused(heap.start(), heap.start() + 24));
}

} // namespace
