#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "generate/generate_internal.hpp"
#include "scripted_source.hpp"

namespace wf::crypto {
namespace {

using testing::Script;

constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kSymbols = "!@#$%^&*()-_=+[]{};:,.<>?/~";

PasswordRequest all_classes(std::uint32_t length) {
  return PasswordRequest{.length = length,
                         .lowercase = true,
                         .uppercase = true,
                         .digits = true,
                         .symbols = true,
                         .exclude = ""};
}

std::size_t count_in(std::string_view s, std::string_view cls) {
  return static_cast<std::size_t>(
      std::ranges::count_if(s, [&](char c) { return cls.find(c) != std::string_view::npos; }));
}

TEST(GeneratePassword, LengthLimits) {
  for (auto [length, ok] : {std::pair{3u, false}, {257u, false}, {4u, true}, {256u, true}}) {
    auto got = generate_password(all_classes(length));
    ASSERT_EQ(got.has_value(), ok) << "length " << length;
    if (ok) {
      EXPECT_EQ(got->value.size(), length);
    }
  }
}

TEST(GeneratePassword, UnsatisfiableOptions) {
  struct Case {
    const char* name;
    PasswordRequest request;
  };
  auto with = [](auto change) {
    PasswordRequest r = all_classes(16);
    change(r);
    return r;
  };
  const Case cases[] = {
      {"no classes",
       with([](auto& r) { r.lowercase = r.uppercase = r.digits = r.symbols = false; })},
      {"everything excluded", with([](auto& r) {
         r.uppercase = r.digits = r.symbols = false;
         r.exclude = "abcdefghijklmnopqrstuvwxyz";
       })},
      {"uppercase off, min 1", with([](auto& r) {
         r.uppercase = false;
         r.min_uppercase = 1;
       })},
      {"digits off, min 1", with([](auto& r) {
         r.digits = false;
         r.min_digits = 1;
       })},
      {"symbols off, min 1", with([](auto& r) {
         r.symbols = false;
         r.min_symbols = 1;
       })},
      {"all digits excluded, min 1", with([](auto& r) {
         r.exclude = "0123456789";
         r.min_digits = 1;
       })},
      {"minimums exceed length", with([](auto& r) {
         r.length = 8;
         r.min_uppercase = r.min_digits = r.min_symbols = 3;
       })},
      {"minimums overflow u32",
       with([](auto& r) { r.min_uppercase = r.min_digits = 0x80000000u; })},
  };
  for (const auto& c : cases) {
    Script s;  // no draw may happen before the options are rejected
    EXPECT_FALSE(detail::generate_password(c.request, s.source()).has_value()) << c.name;
    EXPECT_EQ(s.draws, 0u) << c.name;
  }
}

TEST(GeneratePassword, ExcludedDigitsWithoutMinimumJustVanish) {
  PasswordRequest r = all_classes(256);
  r.exclude = "0123456789";
  auto got = generate_password(r);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(count_in(got->value.view(), kDigits), 0u);
}

TEST(GeneratePassword, MinimumsFillingTheLengthLeaveNoLowercase) {
  PasswordRequest r = all_classes(9);
  r.min_uppercase = r.min_digits = r.min_symbols = 3;
  for (int i = 0; i < 20; ++i) {
    auto got = generate_password(r);
    ASSERT_TRUE(got.has_value());
    const auto v = got->value.view();
    EXPECT_EQ(count_in(v, kUpper), 3u) << v;
    EXPECT_EQ(count_in(v, kDigits), 3u) << v;
    EXPECT_EQ(count_in(v, kSymbols), 3u) << v;
  }
}

TEST(GeneratePassword, SingleCharacterPoolRepeatsItWithoutDrawing) {
  PasswordRequest r{.length = 12,
                    .lowercase = false,
                    .uppercase = false,
                    .digits = true,
                    .symbols = false,
                    .exclude = "012345678"};
  Script s;
  auto got = detail::generate_password(r, s.source());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->value.view(), "999999999999");
  EXPECT_EQ(got->entropy_bits, 0u);
  EXPECT_EQ(s.draws, 0u);
}

TEST(GeneratePassword, AvoidAmbiguousNeverYieldsLookAlikes) {
  PasswordRequest r = all_classes(256);
  r.avoid_ambiguous = true;
  for (int i = 0; i < 20; ++i) {
    auto got = generate_password(r);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->value.view().find_first_of("Il1O0o"), std::string_view::npos);
  }
}

TEST(GeneratePassword, EntropyFollowsPoolSize) {
  struct Case {
    const char* name;
    std::uint32_t length;
    bool avoid_ambiguous;
    std::string exclude;
    std::uint32_t bits;
  };
  const Case cases[] = {
      {"all four classes", 20, false, "", 129},
      {"avoid ambiguous (pool 83)", 20, true, "", 127},
      {"all four classes, 256", 256, false, "", 1657},
      // Characters outside every class, a non-ASCII character and an overlong
      // encoding of 'A' exclude nothing.
      {"outside the classes", 256, false, "|`'\" \xC3\xA9\xC1\x81", 1657},
      {"one letter excluded (pool 88)", 256, false, "a\xC3\xA9", 1653},
      {"repeats count once (pool 88)", 256, false, "aaa", 1653},
  };
  for (const auto& c : cases) {
    PasswordRequest r = all_classes(c.length);
    r.avoid_ambiguous = c.avoid_ambiguous;
    r.exclude = c.exclude;
    auto got = generate_password(r);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(got->entropy_bits, c.bits) << c.name;
  }
}

TEST(GeneratePassword, DrawsIndexIntoPoolInClassOrder) {
  // Pool: a-z then 0-9 (36 characters).
  PasswordRequest r{.length = 4,
                    .lowercase = true,
                    .uppercase = false,
                    .digits = true,
                    .symbols = false,
                    .exclude = ""};
  Script s;
  s.values({0, 25, 26, 35});
  auto got = detail::generate_password(r, s.source());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->value.view(), "az09");
}

TEST(GeneratePassword, ExcludeAndAmbiguityShiftPoolIndices) {
  // Pool: a-z without b, l, o; then 2-9: index 0 'a', 1 'c', 23 '2', 30 '9'.
  PasswordRequest r{.length = 4,
                    .lowercase = true,
                    .uppercase = false,
                    .digits = true,
                    .symbols = false,
                    .exclude = "b",
                    .avoid_ambiguous = true};
  Script s;
  s.values({0, 1, 23, 30});
  auto got = detail::generate_password(r, s.source());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->value.view(), "ac29");
}

TEST(GeneratePassword, DiscardsCandidatesBelowMinimums) {
  // Pool a-z then A-Z; the first candidate has no capital, the second has one.
  PasswordRequest r{.length = 4,
                    .lowercase = true,
                    .uppercase = true,
                    .digits = false,
                    .symbols = false,
                    .exclude = "",
                    .min_uppercase = 1};
  Script s;
  s.values({0, 1, 2, 3, 0, 26, 2, 3});
  auto got = detail::generate_password(r, s.source());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->value.view(), "aAcd");
  EXPECT_EQ(s.draws, 8u);
}

TEST(GeneratePassword, BuildsByConstructionAfterTwoThousandCandidates) {
  PasswordRequest r{.length = 4,
                    .lowercase = true,
                    .uppercase = true,
                    .digits = false,
                    .symbols = false,
                    .exclude = "",
                    .min_uppercase = 1};
  {
    Script s;  // the 2000th candidate qualifies
    s.repeat(0, 1999 * 4).values({26, 0, 0, 0});
    auto got = detail::generate_password(r, s.source());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->value.view(), "Aaaa");
    EXPECT_EQ(s.remaining_draws(), 0u);
  }
  {
    // All 2000 miss: one capital from the uppercase share of the pool ('B'),
    // three from the whole pool, then the shuffle draws j for i = 3, 2, 1.
    Script s;
    s.repeat(0, 2000 * 4).values({1, 2, 3, 4, /*shuffle*/ 0, 2, 1});
    auto got = detail::generate_password(r, s.source());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->value.view(), "ecdB");
    EXPECT_EQ(got->entropy_bits, 22u);  // 4 x log2(52), minimums not counted
    EXPECT_EQ(s.remaining_draws(), 0u);
  }
}

TEST(GeneratePassword, NarrowRequestsAlwaysSucceed) {
  // Plain draws essentially never meet these, so this exercises construction.
  PasswordRequest r = all_classes(256);
  r.min_uppercase = 85;
  r.min_digits = 85;
  r.min_symbols = 86;
  r.exclude = "!@#$%^&*()";
  auto got = generate_password(r);
  ASSERT_TRUE(got.has_value());
  const auto v = got->value.view();
  EXPECT_EQ(count_in(v, kUpper), 85u);
  EXPECT_EQ(count_in(v, kDigits), 85u);
  EXPECT_EQ(count_in(v, kSymbols), 86u);
  EXPECT_EQ(v.find_first_of("!@#$%^&*()"), std::string_view::npos);
}

TEST(GeneratePassword, RandomSourceFailureIsUnsatisfiable) {
  Script s;
  s.values({0, 1});  // runs dry inside the first candidate
  EXPECT_FALSE(detail::generate_password(all_classes(8), s.source()).has_value());
}

}  // namespace
}  // namespace wf::crypto
