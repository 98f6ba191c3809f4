#include "portability/commit.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "files/session_job.hpp"
#include "items/access.hpp"
#include "items/model.hpp"
#include "portability/staging.hpp"
#include "wf/crypto/text.hpp"
#include "wf/vault/files.hpp"
#include "wf/vault/fsio.hpp"
#include "wf/vault/index.hpp"
#include "wf/vault/record.hpp"

namespace wf::app::portability {

namespace {

namespace fs = std::filesystem;
using K = vault::VaultError::Kind;

// Items saved under one hold of the session lock, with one index save (the
// index is written whole each time, so fewer saves make a large import
// cheaper). A Lock does not wait for the batch: it is seen between items.
constexpr auto kBatch = std::chrono::milliseconds(200);

CommandError locked() {
  return vault::VaultError(K::locked);
}

std::vector<std::string> full_path(std::string_view outer, const std::vector<std::string>& path) {
  std::vector<std::string> out;
  if (!outer.empty()) out.emplace_back(outer);
  out.insert(out.end(), path.begin(), path.end());
  return out;
}

// An attachment's bytes, copied from its source into an anonymous in-memory
// file that the blob writer reads like any regular file. Held once, for one
// attachment at a time; emptied before it is closed.
class AttachmentCopy {
 public:
  static std::expected<AttachmentCopy, std::string> take(const AttachmentSource& source) {
    AttachmentCopy copy(vault::OwnedFd(::memfd_create("wf-import", MFD_CLOEXEC)));
    if (copy.fd_.get() < 0) return std::unexpected("no memory for the file");
    std::uint64_t total = 0;
    auto sink = [&](std::span<const std::uint8_t> bytes) -> std::expected<void, std::string> {
      total += bytes.size();
      if (total > vault::kMaxFileBytes) return std::unexpected("the file is too large");
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::write(copy.fd_.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected("no memory for the file");
        done += static_cast<std::size_t>(n);
      }
      return {};
    };
    if (!source) return std::unexpected("the file has no content");
    if (auto r = source(sink); !r) return std::unexpected(std::move(r.error()));
    // The blob writer reads on from the current position.
    if (::lseek(copy.fd_.get(), 0, SEEK_SET) != 0) return std::unexpected("no memory for the file");
    return copy;
  }
  AttachmentCopy(AttachmentCopy&&) noexcept = default;
  AttachmentCopy& operator=(AttachmentCopy&&) = delete;
  AttachmentCopy(const AttachmentCopy&) = delete;
  ~AttachmentCopy() {
    if (fd_.get() >= 0) (void)::ftruncate(fd_.get(), 0);  // its pages go back now
  }
  int fd() const noexcept { return fd_.get(); }

 private:
  explicit AttachmentCopy(vault::OwnedFd fd) noexcept : fd_(std::move(fd)) {}
  vault::OwnedFd fd_;
};

// Streams one attachment into a new secure file attached to `item`. Answers
// locked when a Lock came; any other failure is the file's alone.
std::expected<void, CommandError> store_attachment(AppState& state, const vault::Id& item,
                                                   const StagedAttachment& attachment) {
  auto copy = AttachmentCopy::take(attachment.source);
  if (!copy) return std::unexpected(CommandError::record("attachment_unreadable", copy.error()));
  files::SessionJob job(state);
  auto begun = job.begin([&](vault::Vault& v) -> std::expected<void, CommandError> {
    job.copy_filewrap(v);
    return {};
  });
  if (!begun) return std::unexpected(std::move(begun.error()));
  const std::string name = attachment.name.empty() ? std::string("attachment") : attachment.name;
  auto staged = vault::stage_new_file(
      job.dir(), job.filewrap(), copy->fd(), name, [&] { return state.clock().wall_ms(); }, {},
      job.stop_check());
  job.drop_keys();
  if (!staged) return std::unexpected(CommandError(job.stopped_or(staged.error())));
  const vault::Id id = staged->entry.id;
  bool handed_over = false;
  auto committed = job.commit([&](vault::Vault& v) -> std::expected<void, CommandError> {
    handed_over = true;
    auto listed = vault::commit_new_file(v, std::move(*staged), item, state.clock().wall_ms());
    if (!listed) return std::unexpected(CommandError(listed.error()));
    return {};
  });
  if (!handed_over) vault::discard_staged_file(job.dir(), id);
  return committed;
}

std::int64_t now_ms(AppState& state) {
  return state.clock().wall_ms();
}

// Whether the index on disk lists this item.
bool on_disk_lists(const vault::Vault& v, const vault::Id& id) {
  auto on_disk = vault::load_index(v.dir, v.session->keys.index());
  return on_disk && std::ranges::any_of(on_disk->entries,
                                        [&](const vault::IndexEntry& e) { return e.id == id; });
}

bool stops_the_run(const CommandError& e) {
  return e == K::locked || e == K::no_vault;
}

// Keeps what a commit cut short saved, for the page to tell after the next
// unlock: the count, and the folders that took most of the items.
void note_interrupted(AppState& state, const CommitCounts& counts, std::size_t total,
                      const std::vector<std::string>& names,
                      const std::vector<std::uint64_t>& saved_in, std::uint64_t saved_loose) {
  if (counts.imported == 0 && counts.folders == 0) return;  // nothing was kept
  constexpr std::size_t kNamed = 3;
  InterruptedImport note;
  note.imported = counts.imported;
  note.total = total;
  note.folders_created = counts.folders;
  note.without_folder = saved_loose;
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < saved_in.size(); ++i) {
    if (saved_in[i] > 0) order.push_back(i);
  }
  std::ranges::stable_sort(order,
                           [&](std::size_t a, std::size_t b) { return saved_in[a] > saved_in[b]; });
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i < kNamed) {
      note.folders.emplace_back(names[order[i]], saved_in[order[i]]);
    } else {
      ++note.other_folders;
    }
  }
  auto held = state.interrupted_import.lock();
  if (!held.poisoned()) *held = std::move(note);
}

}  // namespace

json::Value interrupted_json(const InterruptedImport& note) {
  json::Array folders;
  for (const auto& [name, count] : note.folders) {
    folders.push_back(json::Value::object({{"name", name}, {"count", count}}));
  }
  return json::Value::object({{"imported", note.imported},
                              {"total", note.total},
                              {"foldersCreated", note.folders_created},
                              {"folders", json::Value(std::move(folders))},
                              {"otherFolders", note.other_folders},
                              {"withoutFolder", note.without_folder}});
}

json::Value CommitCounts::json() const {
  return json::Value::object({{"imported", imported},
                              {"failed", failed},
                              {"duplicates", duplicates},
                              {"folders", folders},
                              {"files", files},
                              {"filesFailed", files_failed}});
}

std::expected<CommitCounts, CommandError> commit_staged(AppState& state,
                                                        const CommitOptions& options) {
  // What an earlier commit cut short kept is told no more once a new one runs.
  if (auto note = state.interrupted_import.lock(); !note.poisoned()) note->reset();
  // Out of the staging under its lock: a Lock clearing the staging meanwhile
  // no longer touches the items this commit works on.
  std::vector<StagedItem> items;
  {
    auto staged = state.staged_import.lock();
    if (staged.poisoned()) return std::unexpected(CommandError::import_state_unavailable());
    items = std::move(staged->items);
    staged->clear();
  }
  if (items.empty()) {
    return std::unexpected(
        CommandError::record("nothing_to_import", "There is nothing waiting to be imported."));
  }

  CommitCounts counts;
  const std::string_view outer = crypto::trim(options.folder_name);
  // Each item's folder, by the index of its name in `names`.
  std::vector<std::string> names;
  std::vector<std::optional<std::size_t>> folder_of(items.size());
  {
    std::map<std::string, std::size_t> by_lower;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::string name = folder_path_name(full_path(outer, items[i].folder));
      if (name.empty()) continue;
      auto [it, added] = by_lower.try_emplace(vault::lower_case(name), names.size());
      if (added) names.push_back(name);
      folder_of[i] = it->second;
    }
  }
  // Items saved per folder (by name index) and outside any, for the note a Lock leaves.
  std::vector<std::uint64_t> saved_in(names.size());
  std::uint64_t saved_loose = 0;
  auto cut_short = [&]() -> std::unexpected<CommandError> {
    note_interrupted(state, counts, items.size(), names, saved_in, saved_loose);
    return std::unexpected(locked());
  };

  std::optional<LockWatch> watch;
  {
    auto slot = state.session.lock();
    auto v = items::unlocked_vault(state, slot);
    if (!v) {
      // Without a vault to save to, a commit into no folder counts every item failed.
      if (!names.empty() || v.error() == K::locked) return std::unexpected(std::move(v.error()));
      counts.failed = items.size();
      return counts;
    }
    watch.emplace(state);
  }

  // Folders in batches as the items go: one hold of the session lock and one
  // index save per batch, a Lock seen between folders. A folder of that name
  // already there takes the items, as folder_create would refuse a second one.
  std::vector<vault::Id> folder_ids;
  folder_ids.reserve(names.size());
  while (folder_ids.size() < names.size()) {
    auto slot = state.session.lock();
    if (watch->locked_since()) return cut_short();
    auto v = items::unlocked_vault(state, slot);
    if (!v) {
      if (v.error() == K::locked) return cut_short();
      return std::unexpected(std::move(v.error()));
    }
    const auto until = std::chrono::steady_clock::now() + kBatch;
    std::map<std::string, vault::Id> there;  // the first of each lower-cased name, as lookups find
    for (const vault::Folder& f : (*v)->session->index.folders) {
      there.try_emplace(vault::lower_case(f.name), f.id);
    }
    std::vector<vault::Id> batch;
    std::vector<vault::Folder> fresh;
    std::size_t at = folder_ids.size();
    do {
      if (watch->locked_since()) break;
      const std::string& name = names[at++];
      if (auto it = there.find(vault::lower_case(name)); it != there.end()) {
        batch.push_back(it->second);
        continue;
      }
      auto id = vault::new_id();
      if (!id) return std::unexpected(CommandError::internal("Could not create a folder."));
      fresh.push_back(vault::Folder{*id, name, {}});
      batch.push_back(*id);
    } while (at < names.size() && std::chrono::steady_clock::now() < until);
    // A Lock meanwhile: this batch's folders were never listed, nothing to undo.
    if (watch->locked_since()) return cut_short();
    const std::size_t made = fresh.size();
    if (auto added = vault::add_folders(**v, std::move(fresh), now_ms(state)); !added) {
      return std::unexpected(CommandError(added.error()));
    }
    counts.folders += made;
    folder_ids.insert(folder_ids.end(), batch.begin(), batch.end());
  }

  std::size_t next = 0;
  while (next < items.size()) {
    std::vector<vault::IndexEntry> entries;
    std::vector<vault::ItemSecret> records;
    std::vector<std::size_t> saved;  // which items the batch's records are
    fs::path dir;
    bool listed = false;
    {
      auto slot = state.session.lock();
      if (watch->locked_since()) return cut_short();
      auto v = items::unlocked_vault(state, slot);
      if (!v) {
        if (v.error() == K::locked) return cut_short();
        counts.failed += items.size() - next;  // no vault: no item can be saved
        break;
      }
      const auto until = std::chrono::steady_clock::now() + kBatch;
      do {
        if (watch->locked_since()) break;
        const std::size_t at = next++;
        const StagedItem& item = items[at];
        if (item.duplicate && !options.include_duplicates) {
          ++counts.duplicates;
          continue;
        }
        auto id = vault::new_id();
        if (!id) {
          ++counts.failed;
          continue;
        }
        const std::int64_t now = state.clock().wall_ms();
        std::optional<vault::Id> folder;
        if (folder_of[at]) folder = folder_ids[*folder_of[at]];
        const items::ItemInput input = item_input(item, folder);
        vault::ItemSecret record = items::new_record(*id, *items::find_item_type(input.item_type));
        items::apply_input(record, input, false, now);
        for (const StagedHistory& h : item.history) {
          if (!h.password.empty()) record.history.push_back({h.password, h.replaced_at});
        }
        const std::int64_t updated = item.updated_at.value_or(now);
        auto entry = items::derive_entry(*id, input, record, nullptr,
                                         item.created_at.value_or(updated), updated);
        if (!entry) {
          ++counts.failed;
          continue;
        }
        if (!vault::write_record(**v, record)) {
          // A failure after the rename (syncing the folder) leaves the file in place.
          (void)vault::remove_record((*v)->dir, *id);
          ++counts.failed;
          continue;
        }
        entries.push_back(std::move(*entry));
        records.push_back(std::move(record));
        saved.push_back(at);
      } while (next < items.size() && std::chrono::steady_clock::now() < until);
      dir = (*v)->dir;
      if (!watch->locked_since() && !entries.empty()) {
        const std::size_t count = entries.size();
        std::vector<vault::IndexEntry> again = entries;
        listed = vault::add_item_entries(**v, std::move(entries), records, now_ms(state)) ||
                 // A save that failed after its rename (syncing the folder) is on disk
                 // all the same: listed once more, memory and disk agree again.
                 (on_disk_lists(**v, again.front().id) &&
                  vault::add_item_entries(**v, std::move(again), records, now_ms(state)));
        (listed ? counts.imported : counts.failed) += count;
      }
    }
    if (!listed) {
      // No index names them (a failed save, or a Lock came first): their records
      // go, after the session lock is free so a waiting Lock goes first.
      for (const auto& r : records) (void)vault::remove_record(dir, r.id);
      if (watch->locked_since()) return cut_short();
      continue;
    }
    for (const std::size_t at : saved) {
      if (folder_of[at]) {
        ++saved_in[*folder_of[at]];
      } else {
        ++saved_loose;
      }
    }
    // The batch's items are in the vault: their files follow, each on its own.
    for (std::size_t k = 0; k < saved.size(); ++k) {
      for (const StagedAttachment& a : items[saved[k]].attachments) {
        auto stored = store_attachment(state, records[k].id, a);
        if (stored) {
          ++counts.files;
        } else if (stops_the_run(stored.error()) || watch->locked_since()) {
          return cut_short();
        } else {
          ++counts.files_failed;
        }
      }
    }
  }
  return counts;
}

std::uint64_t mark_duplicates(AppState& state, StagedImport& staged) {
  // Candidates by lower-cased name and host, copied under a brief hold.
  // A card and a note of one name are no duplicates: the type is part of the key.
  std::multimap<std::tuple<std::string, std::string, std::string>, vault::Id> candidates;
  crypto::Key record_key;
  fs::path dir;
  {
    auto slot = state.session.lock();
    auto v = items::unlocked_vault(state, slot);
    if (!v) return 0;
    for (const vault::IndexEntry& e : (*v)->session->index.entries) {
      candidates.emplace(
          std::tuple{vault::lower_case(crypto::trim(e.name)), e.url_host.value_or(""), e.item_type},
          e.id);
    }
    record_key = (*v)->session->keys.record();
    dir = (*v)->dir;
  }
  std::map<vault::Id, std::optional<vault::ItemSecret>> read;
  std::uint64_t marked = 0;
  auto value = [](const auto& holder, std::string_view key) {
    const auto* f = holder.field(key);
    return f != nullptr ? f->value.view() : std::string_view();
  };
  for (StagedItem& item : staged.items) {
    const auto key = std::tuple{vault::lower_case(items::import_name(item.name.view())),
                                item_host(item).value_or(""), item_input(item, {}).item_type};
    auto [from, to] = candidates.equal_range(key);
    for (auto it = from; it != to && !item.duplicate; ++it) {
      auto [slot, fresh] = read.try_emplace(it->second);
      if (fresh) {
        auto record = vault::read_record_file(dir, record_key, it->second);
        if (record) slot->second = std::move(*record);
      }
      if (!slot->second) continue;
      item.duplicate = value(*slot->second, "username") == value(item, "username") &&
                       value(*slot->second, "password") == value(item, "password");
    }
    marked += item.duplicate ? 1 : 0;
  }
  return marked;
}

}  // namespace wf::app::portability
