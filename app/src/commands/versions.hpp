// Release version numbers: 1 to 4 dot-separated parts of 1 to 8 ASCII digits.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace wf::app::commands {

// Nothing when the text breaks the rules (at most 32 characters in all).
std::optional<std::vector<std::uint32_t>> parse_version(std::string_view v);
// Negative, zero or positive; a missing part counts as 0 (0.1.2.0 equals 0.1.2).
int compare_versions(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b);

}  // namespace wf::app::commands
