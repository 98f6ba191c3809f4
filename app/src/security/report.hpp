// The security report and reuse groups, computed from index entries alone: no
// item record is decrypted to review the vault.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "wf/vault/index.hpp"

namespace wf::app::security {

struct Issue {
  std::string_view kind;      // "weak", "reused", "stale", "missing_totp"
  std::string_view severity;  // "critical", "warning", "info"
  const vault::IndexEntry* entry = nullptr;
  std::string detail;
  std::vector<const vault::IndexEntry*> shared_with;  // the other items, index order
};

struct Counts {
  std::uint64_t weak = 0, reused = 0, stale = 0, missing_totp = 0, strong = 0,
                total_with_passwords = 0;
};

struct Report {
  std::uint8_t score = 100;
  Counts counts;
  std::vector<Issue> issues;  // sorted: severity, then lower-cased name
  bool empty = true;
};

// With `Detail::counts`, the score and counts alone (no issue list), for views
// that show only those. Issues point into `entries`, which must outlive the report.
enum class Detail { counts, issues };
Report build_report(std::span<const vault::IndexEntry> entries, std::int64_t now_ms,
                    Detail detail = Detail::issues);

// Items sharing a password, two or more per group, largest group first.
std::vector<std::vector<const vault::IndexEntry*>> reuse_groups(
    std::span<const vault::IndexEntry> entries);

}  // namespace wf::app::security
