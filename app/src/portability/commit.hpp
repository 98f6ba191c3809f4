// Saving the staged import into the vault: folders first (one per source
// folder path, reusing one of the same name), then items in batches with their
// history, then each item's attachments streamed into its secure files.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "wf/app/errors.hpp"
#include "wf/app/state.hpp"
#include "wf/json.hpp"

namespace wf::app::portability {

struct CommitOptions {
  // A folder that takes every item: items from a source folder go to
  // "<name> / <source path>". Empty: the source's folders alone.
  std::string_view folder_name;
  // Items the preview found already in the vault are skipped unless this is set.
  bool include_duplicates = false;
};

struct CommitCounts {
  std::uint64_t imported = 0, failed = 0, duplicates = 0;
  std::uint64_t folders = 0;  // created by this commit
  std::uint64_t files = 0, files_failed = 0;
  json::Value json() const;
};

// Takes the staged items (the staging is empty afterwards, whatever the
// outcome). Folders, then items, are saved in batches, each under one hold of
// the session lock with one index save. A Lock stops the commit between
// folders, items or chunks and answers locked; what earlier batches saved
// stays, and a batch the Lock cut short leaves no record behind. What stayed
// is noted in the state's interrupted_import for the next unlock.
std::expected<CommitCounts, CommandError> commit_staged(AppState& state,
                                                        const CommitOptions& options);

// The note of a commit cut short, as the page reads it.
json::Value interrupted_json(const InterruptedImport& note);

// Marks the staged items the vault already has: same name, user name,
// password and website host. Reads the records of the entries whose name and
// host match; answers the number marked. A locked vault marks none.
std::uint64_t mark_duplicates(AppState& state, StagedImport& staged);

}  // namespace wf::app::portability
