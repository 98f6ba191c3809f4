/*
 * Hands the finished CSV text to the vault's atomic file replacement, which needs an existing
 * folder, and turns its failure into a storage_error.
 */
#include "portability/export.hpp"

#include "wf/vault/fsio.hpp"

namespace wf::app::portability {

std::expected<void, CommandError> save_csv_export(const std::filesystem::path& path,
                                                  std::string_view csv) {
  if (!vault::atomic_replace(path, csv, vault::Parents::must_exist)) {
    return std::unexpected(
        CommandError::record("storage_error", "The export could not be written."));
  }
  return {};
}

}  // namespace wf::app::portability
