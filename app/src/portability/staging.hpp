// What every import source shares once its items are staged: the preview the
// page shows, the duplicate check against the vault, and the editor input an
// item is saved from. Pure: no files, no locks.
#pragma once

#include <expected>
#include <optional>

#include "items/model.hpp"
#include "wf/app/errors.hpp"
#include "wf/app/staged_import.hpp"
#include "wf/json.hpp"
#include "wf/vault/id.hpp"
#include "wf/vault/index.hpp"

namespace wf::app::portability {

inline constexpr std::size_t kPreviewRows = 25;

// The summary the page shows: counts, what is skipped and why, the first rows.
// No password, note, field value or one-time-code secret in it.
json::Value preview_json(const StagedImport& staged);

// The editor input that saving the item as a new item amounts to. Template
// fields keep their template labels when the source gave none; further
// websites become url_2, url_3...; custom fields custom_1, custom_2...
items::ItemInput item_input(const StagedItem& item, const std::optional<vault::Id>& folder);

// The most one text of an imported item may hold. A larger one (a name, a
// field, the notes) refuses the whole import before anything is saved.
inline constexpr std::size_t kMaxImportValueBytes = 1 << 20;
std::expected<void, CommandError> check_value_sizes(const StagedImport& staged);

// The lower-cased host of the item's first website, or none.
std::optional<std::string> item_host(const StagedItem& item);

}  // namespace wf::app::portability
