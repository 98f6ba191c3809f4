// The security report's counters, issues, order and score, from index entries.
#include "security/report.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace wf::app::security {
namespace {

using vault::IndexEntry;

// Milliseconds: 24 * 60 * 60 * 1000.
constexpr std::int64_t kDay = 86'400'000;
// A fixed time, passed to build_report, keeps the age limits exact to the millisecond and
// independent of the clock.
constexpr std::int64_t kNow = 2'000'000'000'000;

// The defaults describe a login with nothing to report apart from its strength: it has an
// authenticator, shares no password and was changed just now. Each test sets only what it is
// about.
IndexEntry entry(std::string name, std::optional<std::uint16_t> bits,
                 std::optional<std::string> tag = std::nullopt, std::string type = "login",
                 bool totp = true, std::optional<std::int64_t> changed = kNow) {
  IndexEntry e;
  // Names of equal length get equal ids, so the tests tell entries apart by name.
  e.id.bytes[0] = static_cast<std::uint8_t>(name.size());
  e.item_type = std::move(type);
  // Copied before name is moved from on the next line, and not lowercased, so a test that wants
  // real lower case has to pass it.
  e.name_lower = name;
  e.name = std::move(name);
  e.strength_bits = bits;
  e.reuse_tag = std::move(tag);
  e.has_totp = totp;
  // An entry without a password has no change date either, whatever the caller passed.
  e.password_updated_at = bits ? changed : std::nullopt;
  return e;
}

// An issue flattened to plain text, so that whole lists compare with == and a failure does not
// hinge on pointers.
struct Seen {
  std::string kind, severity, name, detail;
  std::vector<std::string> shared;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> seen(const Report& r) {
  std::vector<Seen> out;
  for (const auto& i : r.issues) {
    std::vector<std::string> shared;
    // Keeps the order the report gives, so the expected lists check that order too.
    for (const auto* e : i.shared_with) shared.push_back(e->name);
    out.push_back({std::string(i.kind), std::string(i.severity), i.entry->name, i.detail, shared});
  }
  return out;
}

// The second entry is a login without an authenticator, yet it yields no finding, because it has
// no password. With nothing to count, the score stays at 100 and no division by zero items comes
// into it.
TEST(SecurityReport, AVaultWithoutPasswordsIsEmptyAndScoresFullMarks) {
  const std::vector<IndexEntry> entries = {entry("Note", std::nullopt, {}, "secure_note"),
                                           entry("Bare login", std::nullopt, {}, "login", false)};
  const Report r = build_report(entries, kNow);
  EXPECT_TRUE(r.empty);
  EXPECT_EQ(r.score, 100);
  EXPECT_TRUE(r.issues.empty());
  EXPECT_EQ(r.counts.total_with_passwords, 0u);
}

TEST(SecurityReport, TwoLoginsSharingAPasswordWithoutAuthenticators) {
  const std::vector<IndexEntry> entries = {entry("beta", 80, "t1", "login", false),
                                           entry("Alpha", 80, "t1", "login", false)};
  const Report r = build_report(entries, kNow);
  EXPECT_EQ(r.counts.total_with_passwords, 2u);
  EXPECT_EQ(r.counts.strong, 2u);
  EXPECT_EQ(r.counts.reused, 2u);
  EXPECT_EQ(r.counts.missing_totp, 2u);
  // Each item loses 45 for reuse and 10 for the missing authenticator, so 100 - (2 * 55) / 2 = 45.
  EXPECT_EQ(r.score, 45);
  const std::string none = "No authenticator set up for this login.";
  // name_lower of "Alpha" is set to "Alpha" here: upper case sorts first bytewise.
  EXPECT_EQ(seen(r), (std::vector<Seen>{
                         {"reused", "critical", "Alpha", "Shared with 1 other item(s).", {"beta"}},
                         {"reused", "critical", "beta", "Shared with 1 other item(s).", {"Alpha"}},
                         {"missing_totp", "info", "Alpha", none, {}},
                         {"missing_totp", "info", "beta", none, {}},
                     }));
}

// Up to 49 bits is critical, 50 to 64 a warning, and 65 or more counts as strong. Both severities
// land in the same weak counter and cost the same 35 points, so only the issue tells them apart.
TEST(SecurityReport, StrengthBoundaries) {
  struct Case {
    std::uint16_t bits;
    std::optional<Seen> issue;
  } cases[] = {
      {49, Seen{"weak", "critical", "x", "About 49 bits of entropy — rated weak.", {}}},
      {50, Seen{"weak", "warning", "x", "About 50 bits of entropy — rated fair.", {}}},
      {64, Seen{"weak", "warning", "x", "About 64 bits of entropy — rated fair.", {}}},
      {65, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::vector<IndexEntry> entries = {entry("x", c.bits)};
    const Report r = build_report(entries, kNow);
    EXPECT_EQ(r.counts.weak, c.issue ? 1u : 0u) << c.bits;
    EXPECT_EQ(r.counts.strong, c.issue ? 0u : 1u) << c.bits;
    // Compares the whole list, so a second, unexpected finding fails the case as well.
    EXPECT_EQ(seen(r), c.issue ? std::vector<Seen>{*c.issue} : std::vector<Seen>{}) << c.bits;
    EXPECT_EQ(r.score, c.issue ? 65 : 100) << c.bits;
  }
}

// The limit is 730 full days: one millisecond less is not stale. Years are days divided by 365,
// rounded down, so 1094 days still read as 2 years and 1095 as 3. A date in the future gives a
// negative age and no finding.
TEST(SecurityReport, StaleFromSevenHundredThirtyDaysAndNeverInTheFuture) {
  struct Case {
    std::int64_t age_ms;
    const char* detail;  // null: not stale
  } cases[] = {
      {730 * kDay, "Last changed about 2 years ago."},
      {730 * kDay - 1, nullptr},
      {729 * kDay, nullptr},
      {1094 * kDay, "Last changed about 2 years ago."},
      {1095 * kDay, "Last changed about 3 years ago."},
      {-800 * kDay, nullptr},
  };
  for (const auto& c : cases) {
    const std::vector<IndexEntry> entries = {entry("x", 90, {}, "login", true, kNow - c.age_ms)};
    const Report r = build_report(entries, kNow);
    if (c.detail == nullptr) {
      EXPECT_TRUE(r.issues.empty()) << c.age_ms;
      continue;
    }
    EXPECT_EQ(seen(r), (std::vector<Seen>{{"stale", "info", "x", c.detail, {}}})) << c.age_ms;
    // One stale item out of one costs the full 10 points.
    EXPECT_EQ(r.score, 90);
  }
}

// Each of the first three entries misses one condition: two are not logins, and one is a login
// without a password. Only the last meets both.
TEST(SecurityReport, OnlyLoginsWithAPasswordMissAnAuthenticator) {
  const std::vector<IndexEntry> entries = {entry("note", 90, {}, "secure_note", false),
                                           entry("card", 90, {}, "credit_card", false),
                                           entry("empty login", std::nullopt, {}, "login", false),
                                           entry("login", 90, {}, "login", false)};
  const Report r = build_report(entries, kNow);
  EXPECT_EQ(r.counts.missing_totp, 1u);
  ASSERT_EQ(r.issues.size(), 1u);
  EXPECT_EQ(r.issues[0].entry->name, "login");
}

TEST(SecurityReport, SortsBySeverityThenNameKeepingTheWalkOrderForTies) {
  // The two entries named "a" differ in what is wrong: the first is weak, the second shares tag
  // "t" with "ab" and lacks an authenticator. This makes a tie on severity and name, which a sort
  // that does not keep ties in order could turn round.
  std::vector<IndexEntry> entries = {entry("b", 55), entry("a", 40), entry("ab", 90, "t"),
                                     entry("a", 90, "t", "login", false)};
  const Report r = build_report(entries, kNow);
  std::vector<std::string> order;
  for (const auto& i : r.issues) order.push_back(std::string(i.kind) + ":" + i.entry->name);
  // Critical: both "a" before "ab" (a prefix sorts first), the two "a" in walk
  // order; then warning; then info.
  EXPECT_EQ(order, (std::vector<std::string>{"weak:a", "reused:a", "reused:ab", "weak:b",
                                             "missing_totp:a"}));
}

// The points lost are summed over all findings and divided by the number of items with a password:
// 35 for weak, 45 for reused, 10 for stale and 10 for a missing authenticator. An item with all
// four loses 100, which is how the last case reaches 0. The half in 77.5 must go up to 78, where
// cutting it off would give 77.
TEST(SecurityReport, ScoreRoundsHalvesAwayFromZero) {
  struct Case {
    std::vector<IndexEntry> entries;
    int score;
  };
  // Past the 730-day limit, so these entries are stale.
  const auto old = kNow - 800 * kDay;
  const Case cases[] = {
      // 100 - 35/8 = 95.625
      {{entry("1", 90), entry("2", 90), entry("3", 90), entry("4", 90), entry("5", 90),
        entry("6", 90), entry("7", 90), entry("w", 10)},
       96},
      // 100 - 35/4 = 91.25
      {{entry("1", 90), entry("2", 90), entry("3", 90), entry("w", 10)}, 91},
      // 100 - 90/4 = 77.5
      {{entry("1", 90, "t"), entry("2", 90, "t"), entry("3", 90), entry("4", 90)}, 78},
      // every counter on every item: 100 - 200/2
      {{entry("1", 10, "t", "login", false, old), entry("2", 10, "t", "login", false, old)}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_report(c.entries, kNow).score, c.score);
    // The window's summary scores the same without listing anything.
    const Report counted = build_report(c.entries, kNow, Detail::counts);
    EXPECT_EQ(counted.score, c.score);
    EXPECT_TRUE(counted.issues.empty());
  }
}

// Each finding is counted once under its kind, so the summary's counts add up
// to the findings the full report lists.
TEST(SecurityReport, CountsAloneMatchTheListedFindings) {
  const auto old = kNow - 800 * kDay;
  const std::vector<IndexEntry> entries = {
      entry("a", 10, "t", "login", false, old), entry("b", 55, "t"), entry("c", 90, "u"),
      entry("d", 90, std::nullopt, "login", false), entry("note", std::nullopt, {}, "secure_note")};
  const Report full = build_report(entries, kNow);
  const Report counted = build_report(entries, kNow, Detail::counts);
  // Strong is left out because it is no finding. Here "a" has all four findings, "b" is weak and
  // reused, and "d" lacks an authenticator, which makes 7; "c" is alone with its tag and adds
  // none.
  const auto sum = [](const Counts& c) { return c.weak + c.reused + c.stale + c.missing_totp; };
  EXPECT_EQ(sum(counted.counts), full.issues.size());
  EXPECT_EQ(sum(full.counts), full.issues.size());
  EXPECT_EQ(counted.counts.strong, full.counts.strong);
  EXPECT_EQ(counted.counts.total_with_passwords, full.counts.total_with_passwords);
  EXPECT_EQ(counted.score, full.score);
  EXPECT_EQ(counted.empty, full.empty);
}

// The groups are interleaved and their members out of name order in the input, so the expected
// order has to come from sorting. A tag used once forms no group, and an entry without a tag joins
// none.
TEST(SecurityReuseGroups, GroupsOfTwoOrMoreLargestFirstMembersByName) {
  const std::vector<IndexEntry> entries = {entry("c", 90, "three"),    entry("solo", 90, "one"),
                                           entry("y", 90, "two"),      entry("a", 90, "three"),
                                           entry("x", 90, "two"),      entry("b", 90, "three"),
                                           entry("none", std::nullopt)};
  const auto groups = reuse_groups(entries);
  ASSERT_EQ(groups.size(), 2u);
  std::vector<std::vector<std::string>> names;
  for (const auto& g : groups) {
    names.emplace_back();
    for (const auto* e : g) names.back().push_back(e->name);
  }
  EXPECT_EQ(names, (std::vector<std::vector<std::string>>{{"a", "b", "c"}, {"x", "y"}}));
  // Each member of the group of three is told of the two others.
  const Report r = build_report(entries, kNow);
  for (const auto& i : r.issues) {
    // Reuse findings of the group of two are skipped, since their count would be 1.
    if (i.kind == "reused" && i.entry->reuse_tag == "three") {
      EXPECT_EQ(i.detail, "Shared with 2 other item(s).");
      EXPECT_EQ(i.shared_with.size(), 2u);
    }
  }
}

}  // namespace
}  // namespace wf::app::security
