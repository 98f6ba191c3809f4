// Reading another password manager's CSV export into import rows: format
// recognition, column search by aliases, row building. Pure: no files, no locks.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "items/model.hpp"
#include "wf/app/errors.hpp"
#include "wf/app/state.hpp"
#include "wf/vault/id.hpp"

namespace wf::app::portability {

inline constexpr std::uint64_t kMaxImportBytes = 67'108'864;
inline constexpr std::size_t kPreviewRows = 25;

struct ParsedExport {
  std::string_view format;  // "Bitwarden", "1Password", "LastPass", "Chrome or Edge", "Generic CSV"
  std::vector<ImportRow> rows;
  std::uint64_t skipped = 0;  // data records without name, username, password and notes
};

// The text must be valid UTF-8. No record at all: bad_import.
std::expected<ParsedExport, CommandError> parse_export(std::string_view text);

// Trimmed, leading byte-order marks removed, full Unicode lower case.
std::string normalise_header_cell(std::string_view cell);

// The summary the page shows; no password, note or authenticator text in it.
json::Value preview_json(const ParsedExport& parsed);

// The editor input that saving the row as a new item amounts to: a login, or a
// secure note when there is no password but there are notes.
items::ItemInput row_input(const ImportRow& row, const std::optional<vault::Id>& folder);

}  // namespace wf::app::portability
