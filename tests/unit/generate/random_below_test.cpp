#include <gtest/gtest.h>

#include "generate/generate_internal.hpp"
#include "scripted_source.hpp"

namespace wf::crypto {
namespace {

using testing::Script;

struct ZoneCase {
  std::uint32_t bound;
  std::uint32_t zone;  // first rejected value
};

class RandomBelowZone : public ::testing::TestWithParam<ZoneCase> {};

// The last full block below the zone maps onto 0..bound-1 in order, and every
// value from the zone up is redrawn: so [0, zone) is whole blocks and uniform.
TEST_P(RandomBelowZone, AcceptsWholeBlocksAndRedrawsAboveZone) {
  const auto [bound, zone] = GetParam();
  for (std::uint32_t r : {0u, 1u, bound - 1}) {
    Script s;
    s.values({zone, 0xFFFFFFFFu, zone - bound + r});
    auto got = detail::random_below(bound, s.source());
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, r) << "bound " << bound;
    EXPECT_EQ(s.draws, 3u);
  }
}

INSTANTIATE_TEST_SUITE_P(Bounds, RandomBelowZone,
                         ::testing::Values(ZoneCase{3, 4294967295u}, ZoneCase{10, 4294967290u},
                                           ZoneCase{89, 4294967251u}, ZoneCase{2048, 4294965248u},
                                           ZoneCase{2147483649u, 2147483649u},
                                           ZoneCase{4294967295u, 4294967295u}));

TEST(RandomBelow, BoundThreeMapsConsecutiveValuesRoundRobin) {
  Script s;
  s.values({0, 1, 2, 3, 4, 5, 4294967294u});
  std::vector<std::uint32_t> got;
  for (int i = 0; i < 7; ++i) got.push_back(*detail::random_below(3, s.source()));
  EXPECT_EQ(got, (std::vector<std::uint32_t>{0, 1, 2, 0, 1, 2, 2}));
}

TEST(RandomBelow, ReadsFourBytesLittleEndian) {
  Script s;
  s.bytes = {0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(*detail::random_below(0x7FFFFFFFu, s.source()), 0x04030201u);
}

TEST(RandomBelow, BoundOneDrawsNothing) {
  Script s;  // empty: any draw would fail
  auto got = detail::random_below(1, s.source());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 0u);
  EXPECT_EQ(s.draws, 0u);
}

TEST(RandomBelow, SourceFailureIsUnsatisfiable) {
  Script s;
  s.values({0xFFFFFFFFu});  // rejected, then the source runs dry
  EXPECT_FALSE(detail::random_below(10, s.source()).has_value());
}

TEST(RandomBelow, DigitUsesBoundTen) {
  Script s;
  s.values({4294967290u, 4294967289u});
  EXPECT_EQ(*detail::random_digit(s.source()), 9u);
  EXPECT_EQ(s.draws, 2u);
}

TEST(RandomBelowDeathTest, BoundZeroAborts) {
  EXPECT_DEATH((void)random_below(0), "bound must be positive");
}

TEST(RandomBelow, SystemSourceStaysInRange) {
  for (std::uint32_t bound : {2u, 10u, 89u, 4294967295u}) {
    for (int i = 0; i < 100; ++i) {
      auto got = random_below(bound);
      ASSERT_TRUE(got.has_value());
      EXPECT_LT(*got, bound);
    }
  }
}

}  // namespace
}  // namespace wf::crypto
