/*
 * Pins down the text form of vault identifiers and the byte-to-hex helpers. Text goes through
 * parse_id and comes back through hex(), which gives lower case whatever case went in, while
 * new_id supplies fresh values for the same round trip.
 */
#include "wf/vault/id.hpp"

#include <gtest/gtest.h>

#include <set>

namespace wf::vault {
namespace {

TEST(FormatsId, ParseAcceptsExactly32HexDigitsOfEitherCase) {
  struct Case {
    std::string_view text;
    bool ok;
  };
  // The last four non-empty bad entries are 32 characters long too, so they fail on a character
  // and not on the length.
  const Case cases[] = {
      {"00112233445566778899aabbccddeeff", true},
      {"00112233445566778899AABBCCDDEEFF", true},
      {"00112233445566778899aAbBcCdDeEfF", true},
      {"00112233445566778899aabbccddeef", false},    // 31
      {"00112233445566778899aabbccddeeff0", false},  // 33
      {"00112233445566778899aabbccddeefg", false},
      {"0x112233445566778899aabbccddeeff", false},
      {" 0112233445566778899aabbccddeeff", false},
      {"00112233-4455-6677-8899-aabbccdd", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto id = parse_id(c.text);
    EXPECT_EQ(id.has_value(), c.ok) << c.text;
    if (id) {
      EXPECT_EQ(id->hex(), "00112233445566778899aabbccddeeff") << c.text;
    } else {
      EXPECT_EQ(id.error(), VaultError::Kind::bad_identifier) << c.text;
    }
  }
}

TEST(FormatsId, OrderIsByBytes) {
  auto a = parse_id("0f000000000000000000000000000000");
  auto b = parse_id("f0000000000000000000000000000000");
  auto c = parse_id("f0000000000000000000000000000001");
  ASSERT_TRUE(a && b && c);
  EXPECT_LT(*a, *b);
  EXPECT_LT(*b, *c);
}

TEST(FormatsId, NewIdsAreRandomAndRoundTrip) {
  // The set orders ids with operator<, so a repeated id would leave fewer than 64 entries.
  std::set<Id> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = new_id();
    ASSERT_TRUE(id);
    auto back = parse_id(id->hex());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *id);
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(FormatsId, HexHelpers) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x7f, 0x80, 0xab, 0xff};
  EXPECT_EQ(to_hex(bytes), "007f80abff");
  EXPECT_EQ(from_hex("007F80abFF"), bytes);
  EXPECT_EQ(from_hex(""), std::vector<std::uint8_t>{});
  // Odd lengths fail, and so do a space or a sign, which lenient number parsers would take.
  for (std::string_view bad : {"0", "abc", "zz", "0g", "  ", "+1"}) {
    EXPECT_FALSE(from_hex(bad)) << bad;
  }
}

}  // namespace
}  // namespace wf::vault
