// The add worker: each file is streamed into the vault without the session
// lock, from a copy of the file-wrap key, and listed under the lock at the end.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>

#include "files/session_job.hpp"
#include "items/access.hpp"
#include "wf/app/files.hpp"
#include "wf/crypto/text.hpp"
#include "wf/vault/file_classify.hpp"
#include "wf/vault/files.hpp"
#include "wf/vault/fsio.hpp"

namespace wf::app {

namespace fs = std::filesystem;

namespace {

using vault::VaultError;
using K = VaultError::Kind;

// Files larger than this report their progress while they are stored.
constexpr std::uint64_t kProgressAbove = 64u << 20;
// Least time between two progress events of one file, so a fast stream does not flood the front
// end with one per chunk.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// These three reasons are views of string literals, so the skip list can be sorted and joined
// without owning text. nothing_added sets them straight into its sentence, so each has to read as
// a plural noun.
constexpr std::string_view kSkipFolders = "folders";
constexpr std::string_view kSkipTooLarge = "files that are too large";
constexpr std::string_view kSkipUnreadable = "files that could not be read";

// The last component when it is an ordinary name, else "untitled".
std::string display_name(const fs::path& path) {
  // Trailing slashes go first because filename() of "a/b/" is empty; the size check keeps a lone
  // "/" from being emptied.
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::string name = fs::path(text).filename().native();
  if (name.empty() || name == "." || name == ".." || name == "/") return "untitled";
  return crypto::utf8::lossy(name);
}

std::string nothing_added(std::vector<std::string_view> reasons) {
  // Sorting puts equal reasons side by side, which unique needs to drop repeats. Two folders and
  // one oversized file give "Nothing was added: files that are too large and folders were
  // skipped."
  std::sort(reasons.begin(), reasons.end());
  reasons.erase(std::unique(reasons.begin(), reasons.end()), reasons.end());
  std::string text = "Nothing was added: ";
  for (std::size_t i = 0; i < reasons.size(); ++i) {
    if (i > 0) text += " and ";
    text += reasons[i];
  }
  return text + " were skipped.";
}

}  // namespace

// Every path gets a SessionJob of its own, so a file that has been listed stays listed whatever
// happens to the next one. An empty path list answers an empty id list, not an error.
std::expected<std::vector<vault::Id>, CommandError> add_files(AppState& state,
                                                              const std::vector<fs::path>& paths,
                                                              std::optional<vault::Id> attach_to) {
  std::vector<vault::Id> added;
  std::vector<std::string_view> skipped;
  for (const fs::path& path : paths) {
    // With an error code, is_directory answers false for a path it cannot examine; such a path
    // goes on to the open below and is counted as unreadable there.
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      skipped.push_back(kSkipFolders);
      continue;
    }
    const std::string name = display_name(path);
    // Only a regular file is read: a FIFO or device would block the reader.
    auto source = vault::open_regular_file(path);
    if (!source) {
      skipped.push_back(kSkipUnreadable);
      continue;
    }
    // The size only serves progress reports. If fstat fails it stays 0, which turns them off and
    // lets the add go on.
    std::uint64_t size = 0;
    if (struct stat st{}; ::fstat(source->get(), &st) == 0) {
      size = static_cast<std::uint64_t>(st.st_size);
    }

    // Starting at the clock's epoch normally lets the first report through at once. The callback
    // holds this, the name and the size by reference, so all three must outlive the stream.
    auto last = std::chrono::steady_clock::time_point{};
    vault::BlobProgress progress;
    if (size > kProgressAbove) {
      progress = [&](std::uint64_t done) {
        const auto t = std::chrono::steady_clock::now();
        if (done < size && t - last < kProgressEvery) return;
        last = t;
        state.platform().emit(
            "files:progress",
            json::Value::object({{"name", name}, {"done", done}, {"total", size}}));
      };
    }
    // Called on the spot so that a failure can return early without leaving the loop, and so that
    // the job, with its lock watch and key copy, ends with each file.
    auto stored = [&]() -> std::expected<vault::Id, CommandError> {
      files::SessionJob job(state);
      auto begun = job.begin([&](vault::Vault& v) -> std::expected<void, CommandError> {
        job.copy_filewrap(v);
        return {};
      });
      if (!begun) return std::unexpected(std::move(begun.error()));
      auto staged = vault::stage_new_file(
          job.dir(), job.filewrap(), source->get(), name, [&] { return state.clock().wall_ms(); },
          progress, job.stop_check());
      // Must follow stage_new_file, which is given a reference to this key, and comes before the
      // result is examined so that a failed stream drops the key too.
      job.drop_keys();
      // A Lock during the stream turns whatever error it met into locked, which ends the run below
      // instead of counting the file as skipped.
      if (!staged) return std::unexpected(CommandError(job.stopped_or(staged.error())));
      // Taken now because the staged file is moved away in the commit, and the discard after it
      // still needs the id.
      const vault::Id id = staged->entry.id;
      bool handed_over = false;
      auto committed = job.commit([&](vault::Vault& v) -> std::expected<vault::Id, CommandError> {
        // Stays false when commit refuses to run this callback, after a Lock for instance; the
        // staged file is then discarded below. Once set, that discard is skipped even if
        // commit_new_file fails.
        handed_over = true;
        auto listed =
            vault::commit_new_file(v, std::move(*staged), attach_to, state.clock().wall_ms());
        if (!listed) return std::unexpected(CommandError(listed.error()));
        return *listed;
      });
      if (!handed_over) vault::discard_staged_file(job.dir(), id);
      return committed;
    }();
    if (stored) {
      added.push_back(*stored);
    } else if (stored.error() == vault::VaultError::Kind::locked ||
               stored.error() == vault::VaultError::Kind::no_vault) {
      return std::unexpected(std::move(stored.error()));  // the run stops; added files stay
    } else if (stored.error() == vault::VaultError::Kind::too_large) {
      skipped.push_back(kSkipTooLarge);
    } else {
      skipped.push_back(kSkipUnreadable);
    }
  }
  // Skips become an error only if no file was added: with one added and two skipped, the caller
  // just gets the one id.
  if (added.empty() && !skipped.empty()) {
    return std::unexpected(CommandError::record("add_failed", nothing_added(std::move(skipped))));
  }
  return added;
}

void add_dropped_files(AppState& state, std::vector<fs::path> paths) {
  auto added = add_files(state, paths, std::nullopt);
  if (!added) {
    state.platform().emit("files:add-failed", json::Value(added.error().message()));
    return;
  }
  // Reached only with an empty path list, since each path ends as added, skipped or an error.
  if (added->empty()) return;
  json::Array ids;
  for (const auto& id : *added) ids.emplace_back(id.hex());
  state.platform().emit("files:added", json::Value(std::move(ids)));
}

}  // namespace wf::app
