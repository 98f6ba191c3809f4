// The permission report of vault_status.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

namespace wf::app::commands {

using StatFn = int (*)(const char*, struct stat*);

// "private", "wide" or "unknown" from the directory, vault.json and index.wfi. Only
// a path that does not exist is skipped; one that cannot be examined (permission
// denied, an I/O error) cannot be called private, so the answer is then "unknown",
// unless another path is known to be "wide".
std::string_view permissions_of(const std::filesystem::path& dir, StatFn stat_fn = ::stat);

}  // namespace wf::app::commands
