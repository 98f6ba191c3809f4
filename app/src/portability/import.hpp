// Reading another password manager's CSV export into staged items: format
// recognition, column search by aliases, item building with the source's
// folders, favourites and websites. Pure: no files, no locks.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wf/app/errors.hpp"
#include "wf/app/staged_import.hpp"

namespace wf::app::portability {

inline constexpr std::uint64_t kMaxImportBytes = 67'108'864;

// The text must be valid UTF-8. No record at all: bad_import. The format is
// "Bitwarden", "1Password", "KeePassXC", "LastPass", "Chrome or Edge" or
// "Generic CSV".
std::expected<StagedImport, CommandError> parse_export(std::string_view text);

// Trimmed, leading byte-order marks removed, full Unicode lower case.
std::string normalise_header_cell(std::string_view cell);

// The websites in one cell: several joined by commas or line breaks are split
// where the next piece starts a new address, so a comma inside an address stays.
std::vector<std::string_view> split_urls(std::string_view cell);

// The segments of a folder path written with "/" ("Internet/Mail"). With
// below_root the first goes: KeePassXC's paths start at the root group, which
// is the database itself, not a folder.
std::vector<std::string> split_folder_path(std::string_view cell, bool below_root = false);

// A time as exports write it: ISO 8601 in UTC ("2026-01-01T10:00:00Z"), Unix
// seconds, or Unix milliseconds; in milliseconds since the epoch.
std::optional<std::int64_t> parse_time(std::string_view text);

}  // namespace wf::app::portability
