// Release version numbers (1 to 4 dot-separated parts of 1 to 8 ASCII digits)
// and the update document that announces one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wf::app::commands {

// Nothing when the text breaks the rules (at most 32 characters in all).
std::optional<std::vector<std::uint32_t>> parse_version(std::string_view v);
// Negative, zero or positive; a missing part counts as 0 (0.1.2.0 equals 0.1.2).
int compare_versions(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b);

// The update service's document: UTF-8 JSON with a version that parses, a
// link to a page on the service's own host ("https://<host>/...") and
// optional notes. Nothing for anything else.
struct LatestRelease {
  std::string version;
  std::vector<std::uint32_t> parts;
  std::string url;
  std::optional<std::string> notes;
};
std::optional<LatestRelease> read_update_document(std::string_view text);

}  // namespace wf::app::commands
