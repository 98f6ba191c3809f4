/*
 * Rates the vault's passwords from index entries and groups the items that share one. Entries are
 * first grouped by reuse tag, then a single pass raises counts and, if asked, issues, which are
 * sorted at the end. The counts alone feed the score, so it is the same with or without the issue
 * list. Results hold pointers into the caller's entries.
 */
#include "security/report.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace wf::app::security {

namespace {

constexpr std::int64_t kStaleAfterMs = 63'071'999'999;  // more than this: 730 days or more
constexpr std::int64_t kYearMs = 31'536'000'000;
constexpr std::uint16_t kFairFrom = 50, kStrongFrom = 65;

// Lower sorts first; anything other than the two named severities ranks last.
int severity_rank(std::string_view s) {
  return s == "critical" ? 0 : s == "warning" ? 1 : 2;
}

bool by_name(const vault::IndexEntry* a, const vault::IndexEntry* b) {
  return vault::natural_less(a->name_lower, b->name_lower);
}

using Groups = std::unordered_map<std::string_view, std::vector<const vault::IndexEntry*>>;

// Entries without a tag join no group. Members keep index order, and a tag held by one item still
// forms a group of one, so callers test the size themselves.
Groups groups_by_tag(std::span<const vault::IndexEntry> entries) {
  Groups groups;
  for (const auto& e : entries) {
    if (e.reuse_tag) groups[*e.reuse_tag].push_back(&e);
  }
  return groups;
}

// Each entry's place in name order (equal names in index order): issues are
// sorted on it, so names are compared once per entry rather than per issue pair.
std::vector<std::uint32_t> name_ranks(std::span<const vault::IndexEntry> entries) {
  std::vector<const vault::IndexEntry*> order;
  order.reserve(entries.size());
  for (const auto& e : entries) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(), by_name);
  std::vector<std::uint32_t> rank(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Pointer subtraction recovers the entry's index. For names "b", "a", "c" the ranks are 1, 0,
    // 2.
    rank[static_cast<std::size_t>(order[i] - entries.data())] = static_cast<std::uint32_t>(i);
  }
  return rank;
}

}  // namespace

// One entry can raise several issues, and each check updates its count whether or not the list is
// wanted.
Report build_report(std::span<const vault::IndexEntry> entries, std::int64_t now_ms,
                    Detail detail) {
  const bool list = detail == Detail::issues;
  const Groups groups = groups_by_tag(entries);
  Report r;
  Counts& c = r.counts;
  for (const auto& e : entries) {
    const bool has_password = e.strength_bits.has_value();
    if (has_password) {
      ++c.total_with_passwords;
      const std::uint16_t bits = *e.strength_bits;
      if (bits < kStrongFrom) {
        // 49 bits is weak and critical, 50 to 64 is fair and a warning, 65 is strong. Fair
        // passwords add to the weak count as well.
        const bool weak = bits < kFairFrom;
        if (list) {
          r.issues.push_back({"weak",
                              weak ? "critical" : "warning",
                              &e,
                              "About " + std::to_string(bits) + " bits of entropy — rated " +
                                  (weak ? "weak." : "fair."),
                              {}});
        }
        ++c.weak;
      } else {
        ++c.strong;
      }
    }
    if (e.reuse_tag) {
      // The lookup cannot fail, since the groups were built from these same entries.
      const auto& group = groups.at(*e.reuse_tag);
      if (group.size() >= 2 && list) {
        Issue issue{"reused",
                    "critical",
                    &e,
                    "Shared with " + std::to_string(group.size() - 1) + " other item(s).",
                    {}};
        issue.shared_with.reserve(group.size() - 1);
        for (const auto* other : group) {
          // Compared by address, so another item with the same name is still listed.
          if (other != &e) issue.shared_with.push_back(other);
        }
        r.issues.push_back(std::move(issue));
      }
      // Every member counts: three items sharing a password add 3 to the count, not 1.
      if (group.size() >= 2) ++c.reused;
    }
    // A change time in the future never makes a password stale.
    if (e.password_updated_at && now_ms > *e.password_updated_at &&
        now_ms - *e.password_updated_at > kStaleAfterMs) {
      // Whole years of 365 days, rounded down. The threshold of 730 days makes this at least 2.
      const std::int64_t years = (now_ms - *e.password_updated_at) / kYearMs;
      if (list) {
        r.issues.push_back({"stale",
                            "info",
                            &e,
                            "Last changed about " + std::to_string(years) + " years ago.",
                            {}});
      }
      ++c.stale;
    }
    if (has_password && e.item_type == "login" && !e.has_totp) {
      if (list) {
        r.issues.push_back(
            {"missing_totp", "info", &e, "No authenticator set up for this login.", {}});
      }
      ++c.missing_totp;
    }
  }
  if (list) {
    const std::vector<std::uint32_t> rank = name_ranks(entries);
    const auto rank_of = [&](const Issue& i) {
      return rank[static_cast<std::size_t>(i.entry - entries.data())];
    };
    // The stable sort leaves an entry's issues of equal severity in the order they were raised,
    // for example stale before missing_totp.
    std::stable_sort(r.issues.begin(), r.issues.end(), [&](const Issue& a, const Issue& b) {
      const int sa = severity_rank(a.severity), sb = severity_rank(b.severity);
      if (sa != sb) return sa < sb;
      return rank_of(a) < rank_of(b);
    });
  }
  r.empty = c.total_with_passwords == 0;
  // Without passwords the score keeps its default of 100, and the division by zero is avoided.
  if (!r.empty) {
    // The weights are averaged over items with passwords: 4 passwords with 2 reused and 1 weak
    // give (90 + 35) / 4 = 31.25, so the score is 68.75 rounded to 69. The clamp matters because
    // one item can incur several penalties.
    const double penalty =
        static_cast<double>(45 * c.reused + 35 * c.weak + 10 * c.stale + 10 * c.missing_totp) /
        static_cast<double>(c.total_with_passwords);
    // std::round takes halves away from zero.
    r.score = static_cast<std::uint8_t>(std::clamp(std::round(100.0 - penalty), 0.0, 100.0));
  }
  return r;
}

std::vector<std::vector<const vault::IndexEntry*>> reuse_groups(
    std::span<const vault::IndexEntry> entries) {
  std::vector<std::vector<const vault::IndexEntry*>> out;
  // The groups are a temporary that lives until the loop ends, so their member lists can be sorted
  // in place and moved out.
  for (auto& [tag, members] : groups_by_tag(entries)) {
    if (members.size() < 2) continue;
    std::stable_sort(members.begin(), members.end(), by_name);
    out.push_back(std::move(members));
  }
  // Sorted by size alone; groups of equal size keep the order the hash map produced, which is not
  // alphabetical.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return out;
}

}  // namespace wf::app::security
