#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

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

PasswordRequest with(std::uint32_t length, auto change) {
  PasswordRequest r = all_classes(length);
  change(r);
  return r;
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
  const Case cases[] = {
      {"no classes",
       with(16, [](auto& r) { r.lowercase = r.uppercase = r.digits = r.symbols = false; })},
      {"everything excluded", with(16,
                                   [](auto& r) {
                                     r.uppercase = r.digits = r.symbols = false;
                                     r.exclude = "abcdefghijklmnopqrstuvwxyz";
                                   })},
      {"uppercase off, min 1", with(16,
                                    [](auto& r) {
                                      r.uppercase = false;
                                      r.min_uppercase = 1;
                                    })},
      {"digits off, min 1", with(16,
                                 [](auto& r) {
                                   r.digits = false;
                                   r.min_digits = 1;
                                 })},
      {"symbols off, min 1", with(16,
                                  [](auto& r) {
                                    r.symbols = false;
                                    r.min_symbols = 1;
                                  })},
      {"all digits excluded, min 1", with(16,
                                          [](auto& r) {
                                            r.exclude = "0123456789";
                                            r.min_digits = 1;
                                          })},
      {"minimums exceed length", with(16,
                                      [](auto& r) {
                                        r.length = 8;
                                        r.min_uppercase = r.min_digits = r.min_symbols = 3;
                                      })},
      {"minimums overflow u32",
       with(16, [](auto& r) { r.min_uppercase = r.min_digits = 0x80000000u; })},
  };
  for (const auto& c : cases) {
    Script s;  // no draw may happen before the options are rejected
    EXPECT_FALSE(detail::generate_password(c.request, s.source()).has_value()) << c.name;
    EXPECT_EQ(s.draws, 0u) << c.name;
  }
}

// Real random draws: the class counts a request fixes and the characters it
// leaves out hold for every password. (Building by construction is slow: one
// run of it is enough.)
TEST(GeneratePassword, RandomPasswordsKeepTheRequest) {
  struct Case {
    const char* name;
    PasswordRequest request;
    int runs;
    std::string_view never;
    std::optional<std::array<std::size_t, 3>> counts = {};  // upper, digits, symbols
  };
  const Case cases[] = {
      {"excluded digits without a minimum just vanish",
       with(256, [](auto& r) { r.exclude = "0123456789"; }), 1, kDigits},
      {"minimums filling the length leave no lowercase",
       with(9, [](auto& r) { r.min_uppercase = r.min_digits = r.min_symbols = 3; }),
       20,
       "abcdefghijklmnopqrstuvwxyz",
       {{3, 3, 3}}},
      {"avoid ambiguous never yields look-alikes",
       with(256, [](auto& r) { r.avoid_ambiguous = true; }), 20, "Il1O0o"},
      // Plain draws essentially never meet these, so this exercises construction.
      {"narrow requests always succeed",
       with(256,
            [](auto& r) {
              r.min_uppercase = 85;
              r.min_digits = 85;
              r.min_symbols = 86;
              r.exclude = "!@#$%^&*()";
            }),
       1,
       "!@#$%^&*()",
       {{85, 85, 86}}},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < c.runs; ++i) {
      auto got = generate_password(c.request);
      ASSERT_TRUE(got.has_value()) << c.name;
      const auto v = got->value.view();
      EXPECT_EQ(v.size(), c.request.length) << c.name;
      if (c.counts) {
        const std::array got_counts{count_in(v, kUpper), count_in(v, kDigits),
                                    count_in(v, kSymbols)};
        EXPECT_EQ(got_counts, *c.counts) << c.name << ": " << v;
      }
      EXPECT_EQ(v.find_first_of(c.never), std::string_view::npos) << c.name << ": " << v;
    }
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

// Scripted draws index into the pool (the classes in order, less exclusions and
// look-alikes); a candidate below a minimum is discarded whole, and after 2000
// such misses the password is built to meet them.
TEST(GeneratePassword, ScriptedDrawsPickFromThePool) {
  struct Case {
    const char* name;
    PasswordRequest request;
    std::size_t leading_zeros;  // draws of 0 scripted before `draws`
    std::vector<std::uint32_t> draws;
    std::string_view expected;
    std::optional<std::uint32_t> bits;
  };
  const auto only = [](bool upper, bool digits, std::string exclude) {
    return PasswordRequest{.length = 4,
                           .lowercase = true,
                           .uppercase = upper,
                           .digits = digits,
                           .symbols = false,
                           .exclude = std::move(exclude)};
  };
  // Pool a-z then A-Z, at least one capital.
  PasswordRequest one_capital = only(true, false, "");
  one_capital.min_uppercase = 1;
  PasswordRequest unambiguous = only(false, true, "b");
  unambiguous.avoid_ambiguous = true;
  const Case cases[] = {
      {"a single-character pool repeats it without drawing",
       {.length = 12,
        .lowercase = false,
        .uppercase = false,
        .digits = true,
        .symbols = false,
        .exclude = "012345678"},
       0,
       {},
       "999999999999",
       0},
      // Pool: a-z then 0-9 (36 characters).
      {"draws index into the pool in class order",
       only(false, true, ""),
       0,
       {0, 25, 26, 35},
       "az09",
       {}},
      // Pool: a-z without b, l, o; then 2-9: index 0 'a', 1 'c', 23 '2', 30 '9'.
      {"exclusions and look-alikes shift pool indices", unambiguous, 0, {0, 1, 23, 30}, "ac29", {}},
      // The first candidate has no capital, the second has one.
      {"a candidate below a minimum is discarded",
       one_capital,
       0,
       {0, 1, 2, 3, 0, 26, 2, 3},
       "aAcd",
       {}},
      {"the 2000th candidate qualifies", one_capital, 1999 * 4, {26, 0, 0, 0}, "Aaaa", {}},
      // All 2000 miss: one capital from the uppercase share of the pool ('B'),
      // three from the whole pool, then the shuffle draws j for i = 3, 2, 1.
      // 4 x log2(52) bits, minimums not counted.
      {"after 2000 misses it is built by construction",
       one_capital,
       2000 * 4,
       {1, 2, 3, 4, /*shuffle*/ 0, 2, 1},
       "ecdB",
       22},
  };
  for (const auto& c : cases) {
    Script s;
    s.repeat(0, c.leading_zeros);
    for (auto d : c.draws) s.value(d);
    auto got = detail::generate_password(c.request, s.source());
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(got->value.view(), c.expected) << c.name;
    EXPECT_EQ(s.draws, c.leading_zeros + c.draws.size()) << c.name;
    EXPECT_EQ(s.remaining_draws(), 0u) << c.name;
    if (c.bits) {
      EXPECT_EQ(got->entropy_bits, *c.bits) << c.name;
    }
  }
}

TEST(GeneratePassword, RandomSourceFailureIsUnsatisfiable) {
  Script s;
  s.values({0, 1});  // runs dry inside the first candidate
  EXPECT_FALSE(detail::generate_password(all_classes(8), s.source()).has_value());
}

}  // namespace
}  // namespace wf::crypto
