// Store operations on an unlocked vault. Records and the index are written in
// a fixed order so the index never names an item whose record is missing.
// A failed index save keeps the in-memory change; the next save writes it.
#include <algorithm>

#include "wf/vault/vault.hpp"

namespace wf::vault {

namespace {

using K = VaultError::Kind;

std::expected<Session*, VaultError> session_of(Vault& v) {
  if (!v.session) return std::unexpected(VaultError(K::locked));
  return &*v.session;
}

std::expected<const Session*, VaultError> session_of(const Vault& v) {
  if (!v.session) return std::unexpected(VaultError(K::locked));
  return &*v.session;
}

std::expected<void, VaultError> bump_and_save(const Vault& v, Session& s, std::int64_t now) {
  s.index.bump(now);
  return save_index(v.dir, s.keys.index, s.index);
}

}  // namespace

std::string reuse_tag(const crypto::Key& reuse_key, std::string_view password) {
  const auto t = crypto::tag(
      reuse_key, std::span<const std::uint8_t>(
                     reinterpret_cast<const std::uint8_t*>(password.data()), password.size()));
  return to_hex(t);
}

std::expected<ItemSecret, VaultError> read_record(const Vault& v, const Id& id) {
  auto s = session_of(v);
  if (!s) return std::unexpected(s.error());
  if ((*s)->index.find_entry(id) == nullptr) return std::unexpected(VaultError(K::not_found));
  return read_record_file(v.dir, (*s)->keys.record, id);
}

std::expected<void, VaultError> write_record(const Vault& v, const ItemSecret& secret) {
  auto s = session_of(v);
  if (!s) return std::unexpected(s.error());
  return write_record(v.dir, (*s)->keys.record, secret);
}

std::expected<void, VaultError> save_index(const Vault& v) {
  auto s = session_of(v);
  if (!s) return std::unexpected(s.error());
  return save_index(v.dir, (*s)->keys.index, (*s)->index);
}

std::expected<void, VaultError> put_item_entry(Vault& v, IndexEntry entry, const ItemSecret& record,
                                               std::int64_t now) {
  auto s = session_of(v);
  if (!s) return std::unexpected(s.error());
  Session& session = **s;
  const Field* password = record.field("password");
  if (password != nullptr && !password->value.empty()) {
    entry.reuse_tag = reuse_tag(session.keys.reuse, password->value.view());
  } else {
    entry.reuse_tag.reset();
  }
  entry.name_lower = lower_case(entry.name);
  if (IndexEntry* existing = session.index.find_entry(entry.id)) {
    *existing = std::move(entry);
  } else {
    session.index.entries.push_back(std::move(entry));
  }
  return bump_and_save(v, session, now);
}

std::expected<void, VaultError> remove_item_entry(Vault& v, const Id& id, std::int64_t now) {
  auto s = session_of(v);
  if (!s) return std::unexpected(s.error());
  Session& session = **s;
  auto& entries = session.index.entries;
  auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == id; });
  if (it == entries.end()) return std::unexpected(VaultError(K::not_found));
  entries.erase(it);
  if (auto ok = bump_and_save(v, session, now); !ok) return ok;
  // Only once no saved index names the item may its record go.
  return remove_record(v.dir, id);
}

std::expected<void, VaultError> mark_used(Vault& v, const Id& id, std::int64_t now) {
  auto s = session_of(v);
  if (!s) return std::unexpected(s.error());
  IndexEntry* e = (*s)->index.find_entry(id);
  if (e == nullptr) return std::unexpected(VaultError(K::not_found));
  e->last_used_at = now;
  return bump_and_save(v, **s, now);
}

std::expected<bool, VaultError> toggle_favorite(Vault& v, const Id& id, std::int64_t now) {
  auto s = session_of(v);
  if (!s) return std::unexpected(s.error());
  IndexEntry* e = (*s)->index.find_entry(id);
  if (e == nullptr) return std::unexpected(VaultError(K::not_found));
  e->favorite = !e->favorite;
  const bool state = e->favorite;
  if (auto ok = bump_and_save(v, **s, now); !ok) return std::unexpected(ok.error());
  return state;
}

std::expected<void, VaultError> add_folder(Vault& v, Folder folder, std::int64_t now) {
  auto s = session_of(v);
  if (!s) return std::unexpected(s.error());
  (*s)->index.folders.push_back(std::move(folder));
  return bump_and_save(v, **s, now);
}

std::expected<void, VaultError> rename_folder(Vault& v, const Id& id, std::string name,
                                              std::int64_t now) {
  auto s = session_of(v);
  if (!s) return std::unexpected(s.error());
  Folder* f = (*s)->index.find_folder(id);
  if (f == nullptr) return std::unexpected(VaultError(K::not_found));
  f->name = std::move(name);
  return bump_and_save(v, **s, now);
}

std::expected<void, VaultError> remove_folder(Vault& v, const Id& id, std::int64_t now) {
  auto s = session_of(v);
  if (!s) return std::unexpected(s.error());
  VaultIndex& index = (*s)->index;
  auto it = std::find_if(index.folders.begin(), index.folders.end(),
                         [&](const auto& f) { return f.id == id; });
  if (it == index.folders.end()) return std::unexpected(VaultError(K::not_found));
  std::optional<Id> parent = it->parent;
  // A folder listed as its own parent would otherwise hand its contents to a ghost.
  if (parent == id) parent.reset();
  index.folders.erase(it);
  for (auto& f : index.folders) {
    if (f.parent == id) f.parent = parent;
  }
  for (auto& e : index.entries) {
    if (e.folder == id) e.folder = parent;
  }
  return bump_and_save(v, **s, now);
}

}  // namespace wf::vault
