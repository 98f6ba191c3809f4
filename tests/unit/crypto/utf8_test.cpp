// The UTF-8 decoder every reader, validator and lossy decoder shares.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "wf/crypto/utf8.hpp"

namespace wf::crypto::utf8 {
namespace {

TEST(Utf8, DecodeAtTakesWellFormedSequencesAndTheLongestPrefixOfBadOnes) {
  const struct {
    std::string_view bytes;
    char32_t cp;
    std::size_t length;
    bool ok;
  } cases[] = {
      {"A", U'A', 1, true},
      {"\xC3\xA9", U'\u00E9', 2, true},
      {"\xE2\x82\xAC", U'\u20AC', 3, true},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
      {"\xED\x9F\xBF", U'\uD7FF', 3, true},
      {"\x80", kReplacement, 1, false},              // stray continuation
      {"\xC0\x80", kReplacement, 1, false},          // overlong lead
      {"\xE0\x80\x80", kReplacement, 1, false},      // overlong three-byte form
      {"\xED\xA0\x80", kReplacement, 1, false},      // encoded surrogate
      {"\xF4\x90\x80\x80", kReplacement, 1, false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", kReplacement, 1, false},  // impossible lead
      {"\xE2\x82", kReplacement, 2, false},          // truncated
      {"\xE2\x82\x41", kReplacement, 2, false},      // cut short by ASCII
      {"\xF0\x9F\x98", kReplacement, 3, false},
  };
  for (const auto& c : cases) {
    const Step st = decode_at(c.bytes, 0);
    EXPECT_EQ(st.code_point, c.cp) << testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(st.length, c.length) << testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(st.ok, c.ok) << testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(valid(c.bytes), c.ok);
  }
}

TEST(Utf8, PerByteDecodingNeverHidesAnAsciiByte) {
  std::u32string out;
  for_each_per_byte("a\xE2\x82z\xF0\x9F\x98\x80", [&](char32_t c) { out.push_back(c); });
  EXPECT_EQ(out, (std::u32string{U'a', kReplacement, kReplacement, U'z', U'\U0001F600'}));
}

}  // namespace
}  // namespace wf::crypto::utf8
