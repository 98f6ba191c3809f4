/*
 * Feeds breach_count a table of replies made of suffix:count lines and checks the number it
 * returns for one fixed suffix. Zero stands both for a suffix that is not listed and for a count
 * that cannot be read.
 */
#include "commands/breach_reply.hpp"

#include <gtest/gtest.h>

namespace wf::app::commands {
namespace {

constexpr std::string_view kSuffix = "1EC41E8670B0E3FBB137F773CF1EC821A1D";  // "password"

TEST(BreachReply, MatchingLineAndItsCount) {
  const struct {
    std::string_view reply;
    // 18446744073709551615 is the largest uint64 value and must come through whole; one more
    // overflows and gives 0 rather than a wrapped number. Letter case of the suffix does not
    // matter.
    std::uint64_t want;
  } cases[] = {
      {"1EC41E8670B0E3FBB137F773CF1EC821A1D:10434004\r\n", 10434004},
      {"00000000000000000000000000000000001:3\n1e4c9b93f3f0682250b6cf8331b7ee68fd8:7\n", 7},
      {"  1EC41E8670B0E3FBB137F773CF1EC821A1D:  +42  \n", 42},
      {"1EC41E8670B0E3FBB137F773CF1EC821A1D :42\n", 0},  // the part before ":" is not trimmed
      {"1EC41E8670B0E3FBB137F773CF1EC821A1D:0\n", 0},    // a padding line
      {"1EC41E8670B0E3FBB137F773CF1EC821A1D:-5\n", 0},
      {"1EC41E8670B0E3FBB137F773CF1EC821A1D:many\n", 0},
      {"1EC41E8670B0E3FBB137F773CF1EC821A1D:\n", 0},
      {"1EC41E8670B0E3FBB137F773CF1EC821A1D\n", 0},
      {"1EC41E8670B0E3FBB137F773CF1EC821A1D:18446744073709551616\n", 0},
      {"1EC41E8670B0E3FBB137F773CF1EC821A1D:18446744073709551615", 18446744073709551615u},
      // Only the first matching line counts.
      {"1EC41E8670B0E3FBB137F773CF1EC821A1D:0\n1EC41E8670B0E3FBB137F773CF1EC821A1D:9\n", 0},
      {"1E4C9B93F3F0682250B6CF8331B7EE68FD:9\n", 0},  // 34 characters
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(breach_count(c.reply, kSuffix), c.want) << c.reply;
}

}  // namespace
}  // namespace wf::app::commands
