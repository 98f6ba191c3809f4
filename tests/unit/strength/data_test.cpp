// Properties of the estimator's built-in lists, checked on the embedded data.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "strength/strength_data.hpp"

namespace {

namespace data = wf::crypto::strength_data;

// Splits the embedded text at line feeds, which are dropped; the last line must end in one too.
// The returned views point into that text and own nothing.
std::vector<std::string_view> dictionary_lines() {
  std::vector<std::string_view> lines;
  std::string_view text = data::dictionary_text();
  while (!text.empty()) {
    const auto nl = text.find('\n');
    // Stopping here is essential: npos + 1 wraps to 0, so remove_prefix would never shorten the
    // text and the loop would not end.
    if (nl == std::string_view::npos) {
      ADD_FAILURE() << "last line lacks a line feed";
      break;
    }
    lines.push_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  return lines;
}

TEST(StrengthData, DictionaryHasStatedShape) {
  // Agrees with the counts below: 344704 letters (3 x 1300 + 4 x 5006 + ...) plus 57479 line feeds
  // make 402183 bytes.
  EXPECT_EQ(data::dictionary_text().size(), 402183u);
  const auto words = dictionary_lines();
  // Fatal on mismatch, because the iterator arithmetic further down needs at least five words.
  ASSERT_EQ(words.size(), 57479u);
  EXPECT_TRUE(std::ranges::is_sorted(words));
  // Compares neighbours only, so it rules out all duplicates only when the list is sorted.
  EXPECT_EQ(std::adjacent_find(words.begin(), words.end()), words.end()) << "duplicates";

  std::map<std::size_t, std::size_t> by_length;
  for (auto w : words) {
    // An empty line would pass this check but appear as length 0 in the map.
    EXPECT_TRUE(std::ranges::all_of(w, [](char c) { return c >= 'a' && c <= 'z'; })) << w;
    ++by_length[w.size()];
  }
  const std::map<std::size_t, std::size_t> expected = {
      {3, 1300}, {4, 5006}, {5, 9981}, {6, 17469}, {7, 23723}};
  EXPECT_EQ(by_length, expected);

  const std::vector<std::string_view> first(words.begin(), words.begin() + 5);
  const std::vector<std::string_view> last(words.end() - 4, words.end());
  EXPECT_EQ(first, (std::vector<std::string_view>{"aal", "aalii", "aam", "aani", "aaron"}));
  EXPECT_EQ(last, (std::vector<std::string_view>{"zythem", "zythia", "zythum", "zyzomys"}));
}

TEST(StrengthData, CommonPasswordsHaveStatedShape) {
  const auto& list = data::common_passwords;
  std::set<std::string_view> distinct(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), 40u);
  std::vector<std::string_view> short_entries;
  for (auto p : list) {
    EXPECT_GE(p.size(), 4u) << p;
    EXPECT_LE(p.size(), 13u) << p;
    EXPECT_FALSE(std::ranges::any_of(p, [](char c) { return c >= 'A' && c <= 'Z'; })) << p;
    // Collected in list order, so the comparison below fixes the order of the four-character
    // entries as well.
    if (p.size() < 5) short_entries.push_back(p);
  }
  EXPECT_EQ(short_entries, (std::vector<std::string_view>{"root", "toor", "test", "temp"}));
  EXPECT_EQ(list.front(), "password");
  const std::vector<std::string_view> tail(list.end() - 5, list.end());
  EXPECT_EQ(tail, (std::vector<std::string_view>{"secret", "default", "guest", "test", "temp"}));
}

TEST(StrengthData, ShortWordsAreOneOrTwoLetters) {
  std::set<std::string_view> distinct(data::short_words.begin(), data::short_words.end());
  EXPECT_EQ(distinct.size(), 28u);
  for (auto w : data::short_words) EXPECT_TRUE(w.size() == 1 || w.size() == 2) << w;
  EXPECT_EQ(data::short_words.front(), "i");
  EXPECT_EQ(data::short_words.back(), "hi");
}

}  // namespace
