// Adding files to the vault from paths: the add worker behind the pick-files
// dialog and files dropped on the window.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "wf/app/errors.hpp"
#include "wf/app/state.hpp"
#include "wf/vault/id.hpp"

namespace wf::app {

// Stores each path in turn, taking the session lock only to copy the keys and
// to list each file. Folders, files that are not regular files, files that are
// too large and files that cannot be stored are skipped; when nothing was added
// and something was skipped the run fails with add_failed. A lock stops the
// run at the file's next chunk: that file's pieces are removed, files stored
// before it stay, and the run answers locked.
// Files over 64 MiB report "files:progress" while they are stored.
std::expected<std::vector<vault::Id>, CommandError> add_files(
    AppState& state, const std::vector<std::filesystem::path>& paths,
    std::optional<vault::Id> attach_to);

// Runs the add worker for dropped files and tells the window: "files:added"
// with the new ids, or "files:add-failed" with the error's message.
void add_dropped_files(AppState& state, std::vector<std::filesystem::path> paths);

}  // namespace wf::app
