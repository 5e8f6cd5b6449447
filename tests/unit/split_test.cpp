#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <ostream>
#include <sanitizer/asan_interface.h>
#include <string>
#include <vector>

#include "core/mem/mem.hpp"
#include "core/string/split.hpp"
#include "core/string/string.hpp"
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

std::vector<uint64_t> traced_sizes(const std::string& trace);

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

// The lines cut where they lie and their words cut in place make what split makes of the
// text and of each line's copy: the same pieces, the same blocks traced.
TEST_P(split_test, in_place_cuts_trace_and_give_what_copies_give) {
    const split_case& c = GetParam();
    char** list = nullptr;
    if (c.separator == '\n') {
        const std::string out =
            testing_support::captured([&] { list = core::split_lines(c.text.c_str()); });
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(core::get_split_count(list), c.pieces.size());
        for (size_t p = 0; p < c.pieces.size(); ++p) {
            const size_t length = c.pieces[p].size();
            EXPECT_EQ(std::string(list[p], length), c.pieces[p]) << "line " << p;
            EXPECT_TRUE(list[p][length] == '\n' || list[p][length] == '\0') << "line " << p;
        }
        EXPECT_EQ(traced_sizes(out), c.traced);
        return;
    }
    // A line in place ends at its newline, with the rest of the source after it.
    const std::string source = c.text + "\n next line\n";
    const std::string out =
        testing_support::captured([&] { list = core::split_words(source.c_str()); });
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(core::get_split_count(list), c.pieces.size());
    for (size_t p = 0; p < c.pieces.size(); ++p) {
        EXPECT_TRUE(list[p] >= source.c_str() && list[p] < source.c_str() + c.text.size() + 1)
            << "word " << p;
        EXPECT_EQ(std::string(list[p], core::word_length(list[p])), c.pieces[p]) << "word " << p;
    }
    EXPECT_EQ(traced_sizes(out), c.traced);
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

// What split makes of text, by the rules rather than the code: the pieces, and the traced
// size of every block, the array first.
struct model_split {
    std::vector<std::string> pieces;
    std::vector<uint64_t> traced;
};

model_split modelled(const std::string& text, char sep) {
    model_split m;
    std::vector<uint64_t> rests;
    size_t at = 0;
    do {
        const size_t end = std::min(text.find(sep, at), text.size());
        m.pieces.push_back(text.substr(at, end - at));
        rests.push_back(text.size() - at);
        at = text.find_first_not_of(sep, end);
    } while (at != std::string::npos);
    m.traced.push_back((m.pieces.size() + 1) * 8);
    for (uint64_t rest : rests)
        m.traced.push_back((rest + 8) & ~uint64_t{7});
    return m;
}

std::vector<uint64_t> traced_sizes(const std::string& trace) {
    std::vector<uint64_t> sizes;
    for (size_t at = trace.find(" allocated "); at != std::string::npos;
         at = trace.find(" allocated ", at + 1))
        sizes.push_back(std::stoull(trace.substr(at + 11)));
    return sizes;
}

// Texts in the heap are read eight bytes at a time from aligned words: every place of a
// text within its word, separators on both sides of a word's edge, bytes that only a loose
// zero-byte test takes for the separator (one above it, and after a separator), high bytes,
// and bytes after the NUL (a file with a NUL inside) must all cut as a byte at a time does;
// so must lines cut in place, and words cut from a line in place, which ends at a newline.
TEST(split_words_test, heap_texts_cut_as_the_rules_say_at_every_alignment) {
    std::vector<std::string> texts = {"",
                                      " ",
                                      "a",
                                      "a b",
                                      "  a  b  ",
                                      "abcdefg h",
                                      "abcdefgh i",
                                      "abcdefghijklmnop",
                                      "\x7f\x80\xff",
                                      "x = a + 3 - b"};
    uint64_t seed = 12345;
    for (int i = 0; i < 400; ++i) {
        std::string t;
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        const int length = static_cast<int>((seed >> 33) % 41);
        for (int k = 0; k < length; ++k) {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            t += "  \n\n!\x0b"
                 "ab\x01\xa0\x8a\xff"[(seed >> 40) % 12];
        }
        texts.push_back(t);
    }
    for (const char sep : {' ', '\n'}) {
        for (const std::string& text : texts) {
            const model_split want = modelled(text, sep);
            for (uint64_t offset = 0; offset < 8; ++offset) {
                testing_support::fake_heap heap;
                char* block = nullptr;
                testing_support::captured(
                    [&] { block = static_cast<char*>(core::malloc(offset + text.size() + 17)); });
                ASSERT_NE(block, nullptr);
                // Separators and NULs before the text, and a tail after its NUL: none counts.
                for (uint64_t k = 0; k < offset; ++k)
                    block[k] = k % 2 ? sep : '\0';
                char* at = block + offset;
                text.copy(at, text.size());
                for (uint64_t k = 1; k < 16; ++k)
                    at[text.size() + k] = k % 2 ? sep : 'a';
                const std::string where = "offset " + std::to_string(offset) + ", text \"" + text +
                                          "\", separator " + std::to_string(sep);

                EXPECT_EQ(core::strlen(at), text.size()) << where;
                EXPECT_EQ(core::count_splits(at, sep), want.pieces.size()) << where;
                char** list = nullptr;
                const std::string trace =
                    testing_support::captured([&] { list = core::split(at, sep); });
                ASSERT_NE(list, nullptr) << where;
                EXPECT_EQ(traced_sizes(trace), want.traced) << where;
                for (size_t p = 0; p < want.pieces.size(); ++p) {
                    EXPECT_EQ(std::string(list[p]), want.pieces[p]) << where << ", piece " << p;
                    // The names' index reads a piece's block a word at a time up to its end.
                    for (uint64_t k = want.pieces[p].size(); k < want.traced[p + 1]; ++k)
                        EXPECT_EQ(list[p][k], 0) << where << ", piece " << p << ", byte " << k;
                }
                if (sep == '\n') {
                    const std::string lines_trace =
                        testing_support::captured([&] { list = core::split_lines(at); });
                    ASSERT_NE(list, nullptr) << where;
                    EXPECT_EQ(traced_sizes(lines_trace), want.traced) << where;
                    for (size_t p = 0; p < want.pieces.size(); ++p)
                        EXPECT_EQ(std::string(list[p], want.pieces[p].size()), want.pieces[p])
                            << where << ", line " << p;
                    continue;
                }
                // Read as a line in place, the text ends at its first newline.
                const model_split line = modelled(text.substr(0, text.find('\n')), ' ');
                const std::string words_trace =
                    testing_support::captured([&] { list = core::split_words(at); });
                ASSERT_NE(list, nullptr) << where;
                EXPECT_EQ(traced_sizes(words_trace), line.traced) << where;
                for (size_t p = 0; p < line.pieces.size(); ++p) {
                    const uint64_t length = core::word_length(list[p]);
                    EXPECT_EQ(std::string(list[p], length), line.pieces[p])
                        << where << ", word " << p;
                    EXPECT_TRUE(list[p] >= at && list[p] <= at + text.size()) << where;
                    // The word equals itself and no word one byte shorter or longer.
                    EXPECT_TRUE(core::same_word(line.pieces[p].c_str(), length, list[p])) << where;
                    if (length > 0) {
                        EXPECT_FALSE(core::same_word(list[p], length - 1, list[p])) << where;
                    }
                    const std::string longer = line.pieces[p] + "a";
                    EXPECT_FALSE(core::same_word(longer.c_str(), length + 1, list[p])) << where;
                }
                EXPECT_EQ(list[line.pieces.size()], nullptr) << where;
            }
        }
    }
}

// A text in the heap's last block, its NUL in the block's last bytes, is read by chunks up
// to the heap's end and not past it: the bytes past the break are poisoned, so the asan
// build reports a read there.
TEST(split_words_test, texts_that_end_the_heap_are_read_up_to_its_end_not_past_it) {
    for (uint64_t offset = 0; offset < 16; ++offset) {
        for (const std::string text : {"", "a", "ab cd", "abcdefg", "abcdefgh", "a b c d e f g h",
                                       "abcdefghijklmno", "abcdefghijklmnop q"}) {
            testing_support::fake_heap heap;
            char* block = nullptr;
            testing_support::captured(
                [&] { block = static_cast<char*>(core::malloc(offset + text.size() + 1)); });
            ASSERT_NE(block, nullptr);
            char* at = block + offset;
            text.copy(at, text.size());
            const uint64_t end = core::heap.heap_break;
            ASAN_POISON_MEMORY_REGION(reinterpret_cast<void*>(end), 64);
            const std::string where = "offset " + std::to_string(offset) + ", text \"" + text;
            const uint64_t length = core::strlen(at);
            const uint64_t words = core::count_splits(at, ' ');
            const uint64_t lines = core::count_splits(at, '\n');
            // The last word, and a longer name compared with it, read up to the heap's end.
            const char* last = at + text.rfind(' ') + 1;
            const uint64_t last_length = core::word_length(last);
            const std::string name = std::string(last) + std::string(40, 'q');
            const bool same = core::same_word(last, last_length, last);
            const bool longer = core::same_word(name.c_str(), name.size(), last);
            ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void*>(end), 64);
            EXPECT_EQ(last_length, text.size() - static_cast<uint64_t>(last - at)) << where;
            EXPECT_TRUE(same) << where;
            EXPECT_FALSE(longer) << where;
            EXPECT_EQ(length, text.size()) << where;
            EXPECT_EQ(words, modelled(text, ' ').pieces.size()) << where;
            EXPECT_EQ(lines, 1u) << where;
        }
    }
}

TEST(split_refusal_test, a_refused_array_gives_null_and_makes_no_piece) {
    using cut = char** (*)(const char*);
    const cut cuts[] = {[](const char* t) { return core::split(t, ' '); }, core::split_words,
                        core::split_lines};
    for (const cut c : cuts) {
        testing_support::fake_heap heap;
        heap.set_limit(8);
        char** list = reinterpret_cast<char**>(1);
        const std::string out = testing_support::captured([&] { list = c("a b\nc"); });
        EXPECT_EQ(list, nullptr);
        // Two pieces of words or lines alike.
        EXPECT_EQ(out, testing_support::refused(heap.start(), heap.start() + 24));
    }
}

} // namespace
