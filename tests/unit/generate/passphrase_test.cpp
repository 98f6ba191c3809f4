#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "generate/generate_internal.hpp"
#include "scripted_source.hpp"

namespace wf::crypto {
namespace {

using testing::Script;

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  for (;;) {
    const auto at = s.find(sep);
    out.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + sep.size());
  }
}

TEST(GeneratePassphrase, WordCountLimits) {
  for (auto [words, ok] : {std::pair{2u, false}, {25u, false}, {3u, true}, {24u, true}}) {
    auto got = generate_passphrase({.words = words, .separator = " "});
    ASSERT_EQ(got.has_value(), ok) << "words " << words;
    if (ok) {
      EXPECT_EQ(split(got->value.view(), " ").size(), words);
    }
  }
}

TEST(GeneratePassphrase, WorkedEntropyValues) {
  EXPECT_EQ(generate_passphrase({.words = 7, .separator = "-"})->entropy_bits, 77u);
  EXPECT_EQ(
      generate_passphrase({.words = 7, .separator = "-", .include_number = true})->entropy_bits,
      83u);
}

TEST(GeneratePassphrase, WordsComeFromTheEmbeddedList) {
  const auto list = split_wordlist(wordlist_text());
  auto got = generate_passphrase({.words = 24, .separator = "."});
  ASSERT_TRUE(got.has_value());
  for (const auto& w : split(got->value.view(), "."))
    EXPECT_TRUE(std::ranges::binary_search(list, w)) << w;
}

TEST(GeneratePassphrase, SeparatorOccursBetweenWordsOnly) {
  auto got = generate_passphrase({.words = 6, .separator = " - "});
  ASSERT_TRUE(got.has_value());
  const auto parts = split(got->value.view(), " - ");
  EXPECT_EQ(parts.size(), 6u);
  for (const auto& p : parts) EXPECT_FALSE(p.empty());
}

TEST(GeneratePassphrase, EmptySeparatorRunsWordsTogether) {
  Script s;
  s.values({0, 1, 0});
  auto got = detail::generate_passphrase({.words = 3, .separator = ""}, "cat\ndog\n", s.source());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->value.view(), "catdogcat");
}

TEST(GeneratePassphrase, NumberGoesAfterCapitalisedChosenWord) {
  // Word draws first, then the position, then the digit.
  Script s;
  s.values({2, 0, 1, /*position*/ 1, /*digit*/ 7});
  auto got = detail::generate_passphrase(
      {.words = 3, .separator = "-", .capitalize = true, .include_number = true},
      "alpha\nbeta\ngamma\n", s.source());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->value.view(), "Gamma-Alpha7-Beta");
  EXPECT_EQ(s.remaining_draws(), 0u);
}

TEST(GeneratePassphrase, IncludeNumberAddsExactlyOneDigitAtAWordEnd) {
  for (int i = 0; i < 20; ++i) {
    auto got = generate_passphrase(
        {.words = 5, .separator = " ", .capitalize = true, .include_number = true});
    ASSERT_TRUE(got.has_value());
    const auto v = got->value.view();
    EXPECT_EQ(std::ranges::count_if(v, [](char c) { return std::isdigit(c); }), 1) << v;
    for (const auto& w : split(v, " ")) {
      ASSERT_FALSE(w.empty());
      EXPECT_TRUE(std::isupper(static_cast<unsigned char>(w.front()))) << v;
      const auto digit = w.find_first_of("0123456789");
      if (digit != std::string::npos) {
        EXPECT_EQ(digit, w.size() - 1) << v;
      }
    }
  }
}

TEST(GeneratePassphrase, EntropyFollowsTheLoadedList) {
  struct Case {
    const char* name;
    std::string_view list;
    PassphraseRequest request;
    std::uint32_t bits;
  };
  const Case cases[] = {
      {"four words", "a\nb\nc\nd\n", {.words = 3, .separator = " "}, 6},
      // 6 + log2(3) + log2(10) = 10.9
      {"four words with number",
       "a\nb\nc\nd\n",
       {.words = 3, .separator = " ", .include_number = true},
       10},
      {"one word", "solo\n", {.words = 3, .separator = " ", .include_number = true}, 0},
  };
  for (const auto& c : cases) {
    auto got = detail::generate_passphrase(c.request, c.list, detail::system_draw);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(got->entropy_bits, c.bits) << c.name;
  }
}

TEST(GeneratePassphrase, OneWordListDrawsNothingForWords) {
  Script s;
  auto got = detail::generate_passphrase({.words = 3, .separator = " "}, "solo\r\n", s.source());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->value.view(), "solo solo solo");
  EXPECT_EQ(s.draws, 0u);
}

TEST(GeneratePassphrase, FailsOnEmptyListOrSourceFailure) {
  Script empty;
  EXPECT_FALSE(
      detail::generate_passphrase({.words = 3, .separator = " "}, "\n\r\n", empty.source()));
  Script dry;
  dry.values({0, 1});  // the third word cannot be drawn
  EXPECT_FALSE(detail::generate_passphrase({.words = 3, .separator = " "}, "a\nb\n", dry.source()));
  Script no_digit;
  no_digit.values({0, 1, 0, 2});  // position drawn, digit not
  EXPECT_FALSE(detail::generate_passphrase({.words = 3, .separator = " ", .include_number = true},
                                           "a\nb\n", no_digit.source()));
}

TEST(SplitWordlist, LineHandling) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> words;
  };
  const Case cases[] = {
      {"", {}},
      {"\n\n\r\n", {}},
      {"one\ntwo\n", {"one", "two"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\n\n\ntwo", {"one", "two"}},
      {"last-without-newline", {"last-without-newline"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_wordlist(c.text), c.words) << c.text;
}

TEST(Wordlist, EmbeddedListHasTheRequiredShape) {
  const std::string_view text = wordlist_text();
  EXPECT_EQ(text.size(), 13363u);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string_view::npos);

  const auto words = split_wordlist(text);
  ASSERT_EQ(words.size(), 2048u);
  EXPECT_TRUE(std::ranges::adjacent_find(words, std::ranges::greater_equal{}) == words.end())
      << "sorted and distinct";

  std::size_t by_length[10] = {};
  for (auto w : words) {
    ASSERT_TRUE(w.size() >= 3 && w.size() <= 9) << w;
    EXPECT_TRUE(std::ranges::all_of(w, [](char c) { return c >= 'a' && c <= 'z'; })) << w;
    ++by_length[w.size()];
  }
  const std::size_t expected[] = {71, 355, 564, 618, 367, 72, 1};
  for (std::size_t len = 3; len <= 9; ++len) EXPECT_EQ(by_length[len], expected[len - 3]) << len;

  const std::vector<std::string_view> head(words.begin(), words.begin() + 8);
  const std::vector<std::string_view> tail(words.end() - 7, words.end());
  EXPECT_EQ(head, (std::vector<std::string_view>{"able", "about", "above", "absorb", "access",
                                                 "accord", "acid", "acorn"}));
  EXPECT_EQ(tail, (std::vector<std::string_view>{"zenith", "zephyr", "zeppelin", "zero", "zipper",
                                                 "zodiac", "zone"}));
}

}  // namespace
}  // namespace wf::crypto
