// Store operations on an unlocked vault. Records and the index are written in
// a fixed order so the index never names an item whose record is missing.
// A failed index save undoes the in-memory change: memory never runs ahead of
// disk, so what the user sees is what the next unlock finds.
#include <algorithm>
#include <utility>
#include <vector>

#include "wf/vault/vault.hpp"

namespace wf::vault {

namespace {

using K = VaultError::Kind;

// The pointer leads into v.session, so it is good only as long as the vault stays unlocked.
std::expected<Session*, VaultError> session_of(Vault& v) {
  if (!v.session) return std::unexpected(VaultError(K::locked));
  return &*v.session;
}

std::expected<const Session*, VaultError> session_of(const Vault& v) {
  if (!v.session) return std::unexpected(VaultError(K::locked));
  return &*v.session;
}

// Bumps and saves the index; when the save fails, `undo` restores the change
// the caller made and the version and time go back.
template <class Undo>
std::expected<void, VaultError> save_or_undo(const Vault& v, Session& s, std::int64_t now,
                                             Undo&& undo) {
  // The old values are kept rather than counted back, because bump() leaves a version at its
  // maximum unchanged and subtracting one would then be wrong.
  const std::uint64_t version = s.index.version;
  const std::int64_t updated_at = s.index.updated_at;
  s.index.bump(now);
  auto saved = save_index(v.dir, s.keys.index(), s.index);
  // `undo` runs only here, before this function returns, so callers can let it capture their
  // locals by reference. They must have made their change already.
  if (!saved) {
    undo();
    s.index.version = version;
    s.index.updated_at = updated_at;
  }
  return saved;
}

}  // namespace

// Equal passwords under the same key give equal tags, so entries can be compared for reuse without
// the index holding a password.
std::string reuse_tag(const crypto::Key& reuse_key, std::string_view password) {
  const auto t = crypto::tag(
      reuse_key, std::span<const std::uint8_t>(
                     reinterpret_cast<const std::uint8_t*>(password.data()), password.size()));
  return to_hex(t);
}

std::expected<ItemSecret, VaultError> read_record(const Vault& v, const Id& id) {
  auto s = session_of(v);
  if (!s) return std::unexpected(s.error());
  // The index decides whether an item exists: a record file without an entry is reported as
  // not_found and is not opened.
  if ((*s)->index.find_entry(id) == nullptr) return std::unexpected(VaultError(K::not_found));
  return read_record_file(v.dir, (*s)->keys.record(), id);
}

// Does not ask for an index entry, so a new item's record can reach the disk before
// put_item_entry() or add_item_entries() names it.
std::expected<void, VaultError> write_record(const Vault& v, const ItemSecret& secret) {
  auto s = session_of(v);
  if (!s) return std::unexpected(s.error());
  return write_record(v.dir, (*s)->keys.record(), secret);
}

// Writes the index as it stands: the version and time are not bumped, and a failure undoes nothing
// in memory.
std::expected<void, VaultError> save_index(const Vault& v) {
  auto s = session_of(v);
  if (!s) return std::unexpected(s.error());
  return save_index(v.dir, (*s)->keys.index(), (*s)->index);
}

// Inserts the entry, or replaces the one with the same id. The record is only read for its
// password and is not written here. Whatever the caller put into reuse_tag and name_lower is
// overwritten, so both follow the password and name given.
std::expected<void, VaultError> put_item_entry(Vault& v, IndexEntry entry, const ItemSecret& record,
                                               std::int64_t now) {
  auto s = session_of(v);
  if (!s) return std::unexpected(s.error());
  Session& session = **s;
  const Field* password = record.field("password");
  // An empty password gets no tag; otherwise items without a password would look as if they shared
  // one.
  if (password != nullptr && !password->value.empty()) {
    entry.reuse_tag = reuse_tag(session.keys.reuse(), password->value.view());
  } else {
    entry.reuse_tag.reset();
  }
  entry.name_lower = lower_case(entry.name);
  auto& entries = session.index.entries;
  if (IndexEntry* existing = session.index.find_entry(entry.id)) {
    // Replacing in place keeps the entry's position in the list. The old entry stays in `previous`
    // until the save has succeeded.
    IndexEntry previous = std::exchange(*existing, std::move(entry));
    const std::size_t at = static_cast<std::size_t>(existing - entries.data());
    return save_or_undo(v, session, now, [&] { entries[at] = std::move(previous); });
  }
  entries.push_back(std::move(entry));
  return save_or_undo(v, session, now, [&] { entries.pop_back(); });
}

// Adds a whole batch with a single index save, so either the full batch is kept or none of it.
// Unlike put_item_entry() it does not look for existing ids; the caller must pass new ones.
std::expected<void, VaultError> add_item_entries(Vault& v, std::vector<IndexEntry> entries,
                                                 std::span<const ItemSecret> records,
                                                 std::int64_t now) {
  auto s = session_of(v);
  if (!s) return std::unexpected(s.error());
  Session& session = **s;
  auto& index = session.index.entries;
  const std::size_t before = index.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    IndexEntry& entry = entries[i];
    // Entries and records are paired by position. With three entries and two records, the third
    // entry ends up without a reuse tag.
    const Field* password = i < records.size() ? records[i].field("password") : nullptr;
    if (password != nullptr && !password->value.empty()) {
      entry.reuse_tag = reuse_tag(session.keys.reuse(), password->value.view());
    } else {
      entry.reuse_tag.reset();
    }
    entry.name_lower = lower_case(entry.name);
    index.push_back(std::move(entry));
  }
  // The new entries are the tail of the list: with 10 before and 3 added, undoing erases from
  // position 10 to the end.
  return save_or_undo(v, session, now, [&] {
    index.erase(index.begin() + static_cast<std::ptrdiff_t>(before), index.end());
  });
}

// Takes the entry out of the index, saves, and then deletes the record file. An error from that
// last step comes back with the item already gone from both the saved index and memory.
std::expected<void, VaultError> remove_item_entry(Vault& v, const Id& id, std::int64_t now) {
  auto s = session_of(v);
  if (!s) return std::unexpected(s.error());
  Session& session = **s;
  auto& entries = session.index.entries;
  auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == id; });
  if (it == entries.end()) return std::unexpected(VaultError(K::not_found));
  // Kept as an offset because erase() invalidates the iterator; the undo uses it to put the entry
  // back where it was.
  const auto at = it - entries.begin();
  IndexEntry removed = std::move(*it);
  entries.erase(it);
  auto saved = save_or_undo(v, session, now,
                            [&] { entries.insert(entries.begin() + at, std::move(removed)); });
  if (!saved) return saved;
  // Only once no saved index names the item may its record go.
  return remove_record(v.dir, id);
}

// Each call bumps the version and rewrites the whole index file. The entry's own updated_at stays
// as it was, since use is not an edit.
std::expected<void, VaultError> mark_used(Vault& v, const Id& id, std::int64_t now) {
  auto s = session_of(v);
  if (!s) return std::unexpected(s.error());
  IndexEntry* e = (*s)->index.find_entry(id);
  if (e == nullptr) return std::unexpected(VaultError(K::not_found));
  const auto previous = std::exchange(e->last_used_at, now);
  // `e` stays valid through the save because nothing adds or removes entries in between;
  // toggle_favorite() and rename_folder() rely on the same.
  return save_or_undo(v, **s, now, [&] { e->last_used_at = previous; });
}

// Answers the new state, not the previous one. When the save fails the flag is turned back and the
// error is returned instead.
std::expected<bool, VaultError> toggle_favorite(Vault& v, const Id& id, std::int64_t now) {
  auto s = session_of(v);
  if (!s) return std::unexpected(s.error());
  IndexEntry* e = (*s)->index.find_entry(id);
  if (e == nullptr) return std::unexpected(VaultError(K::not_found));
  e->favorite = !e->favorite;
  const bool state = e->favorite;
  if (auto ok = save_or_undo(v, **s, now, [&] { e->favorite = !state; }); !ok) {
    return std::unexpected(ok.error());
  }
  return state;
}

std::expected<void, VaultError> add_folder(Vault& v, Folder folder, std::int64_t now) {
  auto s = session_of(v);
  if (!s) return std::unexpected(s.error());
  auto& folders = (*s)->index.folders;
  folders.push_back(std::move(folder));
  // The new folder is still the last element when the undo runs, so popping the back removes
  // exactly that one.
  return save_or_undo(v, **s, now, [&] { folders.pop_back(); });
}

std::expected<void, VaultError> add_folders(Vault& v, std::vector<Folder> folders,
                                            std::int64_t now) {
  auto s = session_of(v);
  if (!s) return std::unexpected(s.error());
  // Nothing to add means no save and no new version. The session is checked first, so a locked
  // vault is reported even for an empty list.
  if (folders.empty()) return {};
  auto& list = (*s)->index.folders;
  const std::size_t before = list.size();
  list.insert(list.end(), std::make_move_iterator(folders.begin()),
              std::make_move_iterator(folders.end()));
  return save_or_undo(v, **s, now, [&] {
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(before), list.end());
  });
}

std::expected<void, VaultError> rename_folder(Vault& v, const Id& id, std::string name,
                                              std::int64_t now) {
  auto s = session_of(v);
  if (!s) return std::unexpected(s.error());
  Folder* f = (*s)->index.find_folder(id);
  if (f == nullptr) return std::unexpected(VaultError(K::not_found));
  // The old name is held back for the undo. After a failed save it is moved into the folder again.
  std::string previous = std::exchange(f->name, std::move(name));
  auto saved = save_or_undo(v, **s, now, [&] { f->name = std::move(previous); });
  // The old name is gone from the index; its bytes go with it.
  crypto::wipe(previous.data(), previous.capacity());
  return saved;
}

// Child folders and item entries of the removed folder move up to its parent. With A holding B and
// B holding C, removing B puts C under A; removing a top-level folder leaves its children at top
// level.
std::expected<void, VaultError> remove_folder(Vault& v, const Id& id, std::int64_t now) {
  auto s = session_of(v);
  if (!s) return std::unexpected(s.error());
  VaultIndex& index = (*s)->index;
  auto it = std::find_if(index.folders.begin(), index.folders.end(),
                         [&](const auto& f) { return f.id == id; });
  if (it == index.folders.end()) return std::unexpected(VaultError(K::not_found));
  // Copied now, because erasing the folder below invalidates `it`.
  std::optional<Id> parent = it->parent;
  // A folder listed as its own parent would otherwise hand its contents to a ghost.
  if (parent == id) parent.reset();
  // Re-homing touches many rows; keeping the lists whole is the simplest undo.
  std::vector<Folder> folders_before = index.folders;
  // Holds one home per entry, matched by position; this works because the entries are neither
  // reordered nor resized before the undo could run.
  std::vector<std::optional<Id>> homes_before;
  homes_before.reserve(index.entries.size());
  for (const auto& e : index.entries) homes_before.push_back(e.folder);
  index.folders.erase(it);
  // A folder or entry without a home holds an empty optional, which never equals an id, so it
  // stays as it is.
  for (auto& f : index.folders) {
    if (f.parent == id) f.parent = parent;
  }
  for (auto& e : index.entries) {
    if (e.folder == id) e.folder = parent;
  }
  auto saved = save_or_undo(v, **s, now, [&] {
    // The swap brings back the removed folder, the order of the list and the old parents in one
    // step.
    index.folders.swap(folders_before);
    for (std::size_t i = 0; i < index.entries.size(); ++i)
      index.entries[i].folder = homes_before[i];
  });
  // Whichever list is left over holds the removed folder's name.
  for (auto& f : folders_before) crypto::wipe(f.name.data(), f.name.capacity());
  return saved;
}

// Works like put_item_entry() for files: it replaces by id or appends, and recomputes name_lower
// from the name.
std::expected<void, VaultError> put_file_entry(Vault& v, FileEntry entry, std::int64_t now) {
  auto s = session_of(v);
  if (!s) return std::unexpected(s.error());
  entry.name_lower = lower_case(entry.name);
  auto& files = (*s)->index.files;
  if (FileEntry* existing = (*s)->index.find_file(entry.id)) {
    FileEntry previous = std::exchange(*existing, std::move(entry));
    const std::size_t at = static_cast<std::size_t>(existing - files.data());
    return save_or_undo(v, **s, now, [&] { files[at] = std::move(previous); });
  }
  files.push_back(std::move(entry));
  return save_or_undo(v, **s, now, [&] { files.pop_back(); });
}

// Removes the entry from the index and hands it to the caller. Only the index is changed here; the
// file's stored content is not touched.
std::expected<FileEntry, VaultError> take_file_entry(Vault& v, const Id& id, std::int64_t now) {
  auto s = session_of(v);
  if (!s) return std::unexpected(s.error());
  auto& files = (*s)->index.files;
  auto it = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.id == id; });
  if (it == files.end()) return std::unexpected(VaultError(K::not_found));
  const auto at = it - files.begin();
  FileEntry removed = std::move(*it);
  files.erase(it);
  auto saved = save_or_undo(v, **s, now, [&] { files.insert(files.begin() + at, removed); });
  if (!saved) return std::unexpected(saved.error());
  return removed;
}

// The record is written before the index count. If the index save fails, the count goes back while
// the record keeps the file's id; a repeated call then finds the id listed and sets the count
// again.
std::expected<void, VaultError> attach_file(Vault& v, const Id& item, const Id& file,
                                            std::int64_t now) {
  auto record = read_record(v, item);
  if (!record) return std::unexpected(record.error());
  auto& list = record->attachments;
  // Attaching the same file twice leaves one listing.
  if (std::find(list.begin(), list.end(), file) == list.end()) list.push_back(file);
  if (auto w = write_record(v, *record); !w) return w;
  // Needs no check of its own: read_record() above has already failed if the vault is locked.
  Session& session = *v.session;
  IndexEntry* e = session.index.find_entry(item);
  if (e == nullptr) return std::unexpected(VaultError(K::not_found));
  const std::uint32_t before = e->attachment_count;
  // Taken from the list's length instead of being incremented, so a count that had drifted is
  // corrected.
  e->attachment_count = static_cast<std::uint32_t>(list.size());
  return save_or_undo(v, session, now, [&] { e->attachment_count = before; });
}

std::expected<void, VaultError> detach_file(Vault& v, const Id& item, const Id& file,
                                            std::int64_t now) {
  auto s = session_of(v);
  if (!s) return std::unexpected(s.error());
  // Reads the file directly instead of through read_record(), so an item that has a record but no
  // index entry can still be detached from.
  auto record = read_record_file(v.dir, (*s)->keys.record(), item);
  if (!record) {
    // Unreadable from disk (gone, or the disk refused): nothing to detach from.
    if (record.error() == K::not_found || record.error() == K::storage) return {};
    return std::unexpected(record.error());
  }
  auto& list = record->attachments;
  // A file that is not listed changes nothing here, yet the record and the index are still
  // written.
  list.erase(std::remove(list.begin(), list.end(), file), list.end());
  if (auto w = write_record(v, *record); !w) return w;
  IndexEntry* e = (*s)->index.find_entry(item);
  // Without an entry there is no count to change or restore; the save then only carries the new
  // version and time.
  const std::uint32_t before = e != nullptr ? e->attachment_count : 0;
  if (e != nullptr) e->attachment_count = static_cast<std::uint32_t>(list.size());
  return save_or_undo(v, **s, now, [&] {
    if (e != nullptr) e->attachment_count = before;
  });
}

}  // namespace wf::vault
