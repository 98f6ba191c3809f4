// Writing the plain-text CSV export where the user chose.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "wf/app/errors.hpp"

namespace wf::app::portability {

// Replaces `path` with the export in one atomic step, readable only by its
// owner whatever the umask: a failure leaves no partial export there, and a
// file it would have replaced as it was. The folder must exist.
std::expected<void, CommandError> save_csv_export(const std::filesystem::path& path,
                                                  std::string_view csv);

}  // namespace wf::app::portability
