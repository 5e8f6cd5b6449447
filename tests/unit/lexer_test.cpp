#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/string/string.hpp"
#include "core/syscall/fatal.hpp"
#include "lexer/lex_err.hpp"
#include "lexer/lex_func.hpp"
#include "lexer/lexer.hpp"
#include "lexer/vars/get_vars.hpp"
#include "lexer/vars/name_index.hpp"
#include "parse/token/token.hpp"
#include "support/capture.hpp"
#include "support/fake_heap.hpp"
#include "support/trace.hpp"

namespace {

// Lines as the parser makes them, without the heap: each word classified, nothing copied.
class statements {
  public:
    // The context points into this object's own vectors, so the object has to outlive every use of
    // what ctx() returns.
    explicit statements(std::vector<std::vector<const char*>> lines) {
        tokens_.reserve(lines.size());
        for (const auto& words : lines) {
            auto& line = tokens_.emplace_back();
            for (const char* w : words)
                line.push_back({parse::classify(w), const_cast<char*>(w)});
        }
        // Token pointers are taken in a second pass, once each line is complete. A later push_back
        // to a line could move its tokens and leave an earlier pointer dangling.
        for (auto& line : tokens_)
            expressions_.push_back({0, line.size(), line.data(), 0});
        ctx_.expression_count = static_cast<uint32_t>(expressions_.size());
        ctx_.expressions = expressions_.data();
    }
    lexer::lex_context* ctx() { return &ctx_; }

  private:
    std::vector<std::vector<parse::token>> tokens_;
    std::vector<parse::expression> expressions_;
    lexer::lex_context ctx_{};
};

class variable_table_test : public ::testing::Test {
  protected:
    // The last entry lies behind the filled ones, as the table's spare room does.
    lexer::var_entry table_[4] = {{"abc", 8}, {"x", 16}, {"abd", 24}, {"y", 32}};
    lexer::lex_context ctx_{0, 3, nullptr, table_, 0, 0, nullptr};
};

TEST_F(variable_table_test, got_var_finds_a_filled_entry_or_else_grows_the_count) {
    // The misses lie close to real entries: "ab" is a prefix of "abc", "abcd" extends it, and "X"
    // differs from "x" in case alone.
    const struct {
        const char* name;
        bool found;
    } cases[] = {{"abc", true},   {"x", true},  {"abd", true}, {"ab", false},
                 {"abcd", false}, {"X", false}, {"y", false},  {"", false}};
    for (const auto& c : cases) {
        // A miss raises the count to 4, so it is set back for each case. Without this, the miss on
        // "ab" would bring "y" into the filled range before its turn.
        ctx_.variable_count = 3;
        EXPECT_EQ(lexer::got_var(&ctx_, c.name), c.found) << c.name;
        EXPECT_EQ(ctx_.variable_count, c.found ? 3u : 4u) << c.name;
    }
}

TEST_F(variable_table_test, look_up_var_answers_filled_entries_only) {
    EXPECT_EQ(lexer::look_up_var(&ctx_, "abc"), 8u);
    EXPECT_EQ(lexer::look_up_var(&ctx_, "abd"), 24u);
    EXPECT_ENDS_RUN_WITH(lexer::look_up_var(&ctx_, "ab"), "\n[LEX_ERROR] undefined: ab\n");
    EXPECT_ENDS_RUN_WITH(lexer::look_up_var(&ctx_, "y"), "\n[LEX_ERROR] undefined: y\n");
}

TEST(get_vars_test, slots_go_by_first_appearance_in_a_table_sized_by_every_variable_token) {
    testing_support::fake_heap heap;
    // First appearances give a offset 8, b 16, x 24 and putnumber 32. The name putnumber is
    // classified as a variable, so it takes a slot too, while the constant 1 and the operators
    // take none.
    statements source(
        {{"a", "=", "b"}, {"b", "=", "1"}, {"x", "=", "x", "+", "x"}, {"putnumber", "a"}});
    lexer::lex_context* ctx = source.ctx();
    const std::string out = testing_support::captured([&] { lexer::get_vars(ctx); });
    // Eight variable tokens, 16 bytes each, duplicates included.
    EXPECT_EQ(out, testing_support::served(heap.start() + 128, 128));
    // Repeated names share one entry, so eight variable tokens leave four entries in use in a
    // table with room for eight.
    ASSERT_EQ(ctx->variable_count, 4u);
    const char* names[] = {"a", "b", "x", "putnumber"};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(ctx->variables[i].name, names[i]);
        EXPECT_EQ(ctx->variables[i].offset, 8 * (i + 1u)) << names[i];
    }
}

// The index is taken after the table, untraced; refused, the table is built by the scan alike.
TEST(get_vars_test, the_index_or_its_fallback_gives_the_same_table_and_trace) {
    const std::vector<std::vector<const char*>> lines = {
        {"a", "=", "b"},
        {"b", "=", "1"},
        {"x", "=", "x", "+", "x"},
        {"putnumber", "a"},
        {"AAAAAAAAaaaaaaaa", "=", "AAAAAAABaaaaaaaB"}};
    for (const bool refused : {false, true}) {
        testing_support::fake_heap heap(refused ? 0 : core::huge_page);
        // Ten variable tokens: the table ends 160 bytes into the arena.
        if (refused) heap.set_limit(160);
        statements source(lines);
        lexer::lex_context* ctx = source.ctx();
        const std::string out = testing_support::captured([&] { lexer::get_vars(ctx); });
        EXPECT_EQ(out, testing_support::served(heap.start() + 160, 160)) << refused;
        EXPECT_EQ(ctx->index == nullptr, refused);
        ASSERT_EQ(ctx->variable_count, 6u) << refused;
        const char* names[] = {"a", "b", "x", "putnumber", "AAAAAAAAaaaaaaaa", "AAAAAAABaaaaaaaB"};
        for (uint32_t i = 0; i < 6; ++i) {
            EXPECT_STREQ(ctx->variables[i].name, names[i]) << refused;
            EXPECT_EQ(lexer::look_up_var(ctx, names[i]), 8 * (i + 1u)) << names[i];
        }
        ctx->current = 2;
        ctx->token_base = 6;
        for (const uint64_t t : {uint64_t{0}, uint64_t{2}, uint64_t{4}})
            EXPECT_EQ(lexer::token_offset(ctx, t), 24u) << refused;
    }
}

// Two keys a run may be given: every test that builds colliding names runs under each.
constexpr unsigned char keys[][16] = {
    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
    {0xff, 0, 0x80, 0x7f, 0x55, 0xaa, 0x10, 0xef, 0x31, 0x9e, 0x02, 0xc4, 0x6b, 0xd9, 0x47, 0x3a}};

// A name hashes alike wherever it lies and whatever ends it: a heap block of its own, a
// literal, or a word in the source followed by a space or a newline and more text.
TEST(name_index_test, a_name_hashes_alike_in_a_heap_block_and_elsewhere) {
    for (const auto& key : keys) {
        lexer::key_names(key);
        testing_support::fake_heap heap;
        const std::string text = "AAAAAAAAaaaaaaaaAAAAAAABaaaaaaaBxyz";
        for (uint64_t n = 0; n <= text.size(); ++n) {
            const std::string name = text.substr(0, n);
            const char* copy = nullptr;
            testing_support::captured([&] { copy = core::copy_out(name.c_str(), n, n + 3); });
            EXPECT_EQ(lexer::name_hash(copy), lexer::name_hash(name.c_str())) << n;
            // The word after the name, 8 bytes long, ends at a space or a newline.
            for (const char* rest : {" AAAAAAAA b", "\nAAAAAAAA\nc"}) {
                const std::string source = name + rest;
                EXPECT_EQ(lexer::name_hash(source.c_str()), lexer::name_hash(name.c_str())) << n;
                EXPECT_EQ(lexer::name_hash(source.c_str() + n + 1), lexer::name_hash("AAAAAAAA"))
                    << n;
            }
        }
        // Each pair of words either way added the same to the old polynomial.
        EXPECT_NE(lexer::name_hash("AAAAAAAAaaaaaaaa"), lexer::name_hash("AAAAAAABaaaaaaaB"));
        EXPECT_NE(lexer::name_hash("a"), lexer::name_hash("b"));
    }
    lexer::key_names(keys[0]);
    const uint64_t first = lexer::name_hash("a");
    lexer::key_names(keys[1]);
    EXPECT_NE(lexer::name_hash("a"), first);
    EXPECT_NE(lexer::name_hash(""), 0u);
}

// The tag the index gives a name; its top bits choose where its probe starts.
uint64_t tag_of(const std::string& name) {
    return (lexer::name_hash(name.c_str()) * 0x9e3779b97f4a7c15u) >> 32;
}

// Names whose probes all start in one slot, and two with one whole tag, found for the key in
// use by trying names in turn: the longest probes are reached whatever the hash.
std::vector<std::string> colliding_names(uint64_t count, uint32_t bits) {
    std::vector<std::string> names;
    for (uint64_t i = 0; names.size() < count; ++i) {
        std::string name = "c" + std::to_string(i);
        if (tag_of(name) >> (32 - bits) == 0) names.push_back(name);
    }
    std::unordered_map<uint64_t, std::string> seen;
    for (uint64_t i = 0;; ++i) {
        std::string name = "t" + std::to_string(i);
        auto [at, fresh] = seen.emplace(tag_of(name), name);
        if (!fresh) {
            names.push_back(at->second);
            names.push_back(name);
            return names;
        }
    }
}

TEST(name_index_test, names_that_collide_under_the_run_key_keep_their_own_entries) {
    for (const auto& key : keys) {
        lexer::key_names(key);
        // Sixteen variable tokens: 32 slots, whose first holds 14 probes' start.
        const std::vector<std::string> names = colliding_names(15, 5);
        const std::string absent = names[14];
        std::vector<std::string> entered(names.begin(), names.begin() + 14);
        entered.insert(entered.end(), names.end() - 2, names.end());
        ASSERT_EQ(tag_of(entered[14]), tag_of(entered[15]));
        std::vector<std::vector<const char*>> lines;
        for (const auto& name : entered)
            lines.push_back({name.c_str()});
        testing_support::fake_heap heap;
        statements source(lines);
        lexer::lex_context* ctx = source.ctx();
        testing_support::captured([&] { lexer::get_vars(ctx); });
        ASSERT_NE(ctx->index, nullptr);
        ASSERT_EQ(ctx->variable_count, 16u);
        for (uint32_t i = 0; i < 16; ++i) {
            EXPECT_STREQ(ctx->variables[i].name, entered[i].c_str());
            EXPECT_EQ(lexer::look_up_var(ctx, entered[i].c_str()), 8 * (i + 1u)) << entered[i];
        }
        EXPECT_EQ(lexer::find_var(ctx, absent.c_str()), nullptr) << absent;
    }
}

// Every call statement ends the run, and every fatal path leaves with status 1.
TEST(fatal_test, each_error_writes_its_message_and_ends_the_run_with_status_one) {
    // The words are captured by value because the returned function runs long after this call has
    // ended. The statement and its table are built inside that function and so live until
    // lex_func_call ends the run. Only "x" is defined there.
    const auto call = [](std::vector<const char*> words) {
        return [words] {
            statements source({words});
            lexer::var_entry table[] = {{"x", 8}};
            source.ctx()->variables = table;
            source.ctx()->variable_count = 1;
            lexer::lex_func_call(source.ctx());
        };
    };
    // The call cases also fix the order of the checks. "foo" with two arguments is reported as
    // undefined, so the name is checked before the count. A constant argument is looked up like a
    // name and reported as undefined, but an operator is an invalid argument.
    const struct {
        const char* name;
        std::function<void()> run;
        std::string output;
    } cases[] = {
        {"err_args", core::err_args, "[ERROR] Invalid arg count: expected 1\n"},
        {"err_malloc", core::err_malloc, "[ERROR] Malloc fialed!\n"},
        {"err_lseek", core::err_lseek, "[ERROR] lseek failed!\n"},
        {"err_read", core::err_read, "[ERROR] read failed!\n"},
        {"err_open", [] { core::err_open("a b"); }, "[ERROR] open failed: a b\n"},
        {"lex_eundefined", [] { lexer::lex_eundefined("q"); }, "\n[LEX_ERROR] undefined: q\n"},
        {"lex_eundefined_empty", [] { lexer::lex_eundefined(""); }, "\n[LEX_ERROR] undefined: \n"},
        {"lex_eexpect_var", [] { lexer::lex_eexpect(parse::tok_var); },
         "\n[LEX_ERROR] expected: variable\n"},
        {"lex_eexpect_add", [] { lexer::lex_eexpect(parse::tok_add); },
         "\n[LEX_ERROR] expected: operator '+'\n"},
        {"err_func_args", lexer::err_func_args, "[FUNC_ERROR]invalid argument\n"},
        {"well_formed_call", call({"putnumber", "x"}), "[FUNC_ERROR]invalid argument\n"},
        {"constant_argument", call({"putnumber", "5"}), "\n[LEX_ERROR] undefined: 5\n"},
        {"no_argument", call({"putnumber"}), "[FUNC_ERROR]invalid argument\n"},
        // The count is checked before the argument: a constant would be undefined.
        {"two_arguments", call({"putnumber", "5", "x"}), "[FUNC_ERROR]invalid argument\n"},
        {"operator_argument", call({"putnumber", "+"}), "[FUNC_ERROR]invalid argument\n"},
        {"unknown_name_first", call({"foo", "a", "b"}), "\n[LEX_ERROR] undefined: foo\n"},
        {"print_is_no_function", call({"print", "x"}), "\n[LEX_ERROR] undefined: print\n"},
    };
    // Each case runs in a child of its own, so a case that ends the run doesn't keep the later
    // ones from being tried.
    for (const auto& c : cases)
        EXPECT_ENDS_RUN_WITH(c.run(), c.output) << c.name;
}

} // namespace
