// Where readable copies and backups may be written.
#include <system_error>

#include "commands/commands.hpp"

namespace wf::app::commands {

namespace fs = std::filesystem;

namespace {

// Whether `p` is `root` or lies below it, both made canonical as far as they exist.
bool within(const fs::path& p, const fs::path& root) {
  auto rp = root.begin();
  auto pp = p.begin();
  for (; rp != root.end(); ++rp, ++pp) {
    if (pp == p.end() || *pp != *rp) return false;
  }
  return true;
}

}  // namespace

std::expected<fs::path, CommandError> writable_destination(const AppState& state,
                                                           std::optional<fs::path> chosen) {
  auto refused = [] {
    return std::unexpected(
        CommandError::record("open_failed", "That location cannot be written to."));
  };
  auto local = local_path(std::move(chosen));
  if (!local) return refused();
  // The folder is resolved through its links; the last name is what gets replaced.
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(local->parent_path(), ec);
  if (ec || !local->has_filename()) return refused();
  const fs::path data = fs::weakly_canonical(state.data_dir(), ec);
  if (ec) return refused();
  const fs::path dest = folder / local->filename();
  if (within(dest, data)) return refused();
  return dest;
}

}  // namespace wf::app::commands
