// The one lister of a vault folder's stored objects, for list_stored_ids and
// the backup writer.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "wf/vault/error.hpp"
#include "wf/vault/id.hpp"

namespace wf::vault::detail {

// Which names count: an identifier in any spelling (a folder that is no folder
// lists nothing), or only the lowercase one the vault's own paths use (a folder
// that is no folder is storage: a backup must not pass over it).
enum class IdNames { any_case, canonical };

// Identifiers of <dir>/<id>.<ext>, ascending by bytes, each once; anything else
// there (temporary files, strays) is not part of the vault. A missing folder
// lists nothing; one that cannot be read is storage.
std::expected<std::vector<Id>, VaultError> stored_ids(const std::filesystem::path& dir,
                                                      std::string_view ext, IdNames names);

}  // namespace wf::vault::detail
