/*
 * Checks which type each word is given and which text is printed for each type code.
 */
#include <cstdint>
#include <gtest/gtest.h>
#include <string>

#include "parse/token/token.hpp"
#include "support/capture.hpp"

namespace {

// A word has to match as a whole: "-" is an operator but "-5" is a variable, and so is "5\r"
// because of its last byte. The empty word counts as a constant.
TEST(classify_test, whole_words_decide_the_type) {
    const struct {
        const char* word;
        parse::token_type type;
    } cases[] = {
        {"=", parse::tok_load},     {"-", parse::tok_sub},     {"+", parse::tok_add},
        {"print", parse::tok_func}, {"5", parse::tok_const},   {"007", parse::tok_const},
        {"", parse::tok_const},     {"x", parse::tok_var},     {"x=5", parse::tok_var},
        {"-5", parse::tok_var},     {"+3", parse::tok_var},    {"==", parse::tok_var},
        {"3x", parse::tok_var},     {"Print", parse::tok_var}, {"print2", parse::tok_var},
        {"5\r", parse::tok_var},    {"a\tb", parse::tok_var},  {"putnumber", parse::tok_var},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse::classify(c.word), c.type) << c.word;
}

TEST(print_token_type_test, codes_show_their_display_texts) {
    // The array is indexed by the numeric token code, so reordering the token types means
    // reordering these texts too.
    const char* expected[] = {"operator '='\n", "variable\n",     "const\n",
                              "operator '+'\n", "operator '-'\n", "function call\n"};
    for (uint64_t code = 0; code < 6; ++code)
        EXPECT_EQ(testing_support::captured(
                      [code] { parse::print_token_type(static_cast<parse::token_type>(code)); }),
                  expected[code]);
}

} // namespace
