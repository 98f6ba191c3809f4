#include "wf/vault/record.hpp"

#include "wf/crypto/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <system_error>

#include "wf/json.hpp"
#include "wf/vault/fsio.hpp"
#include "wf/vault/sealed.hpp"

namespace wf::vault {

namespace fs = std::filesystem;

namespace {

using K = VaultError::Kind;

std::unexpected<VaultError> codec() {
  return std::unexpected(VaultError(K::codec));
}

// The reader accepts exactly well-formed UTF-8, so a written record always reads back.
bool valid_utf8(std::string_view s) noexcept {
  return crypto::utf8::valid(s);
}

bool all_utf8(const ItemSecret& s) noexcept {
  for (const Field& f : s.fields) {
    if (!valid_utf8(f.key) || !valid_utf8(f.label) || !valid_utf8(f.value.view())) return false;
  }
  for (const PasswordHistoryEntry& e : s.history) {
    if (!valid_utf8(e.value.view())) return false;
  }
  return valid_utf8(s.notes.view()) && (!s.totp || valid_utf8(s.totp->view()));
}

// Takes the string out of a parsed value so the secret is not copied again; the
// value wipes what is left behind.
std::expected<crypto::SecretString, VaultError> take_secret(json::Value& v) {
  if (!v.is_string()) return codec();
  return crypto::SecretString(std::move(v.as_string()));
}

std::expected<std::string, VaultError> take_string(json::Value& v) {
  if (!v.is_string()) return codec();
  return std::move(v.as_string());
}

std::expected<std::int64_t, VaultError> get_i64(const json::Value& v) {
  if (!v.is_int()) return codec();
  if (v.is_uint() &&
      v.as_uint() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return codec();
  }
  return v.as_int();
}

std::expected<Field, VaultError> parse_field(json::Value& v) {
  if (!v.is_object()) return codec();
  std::optional<std::string> key, label;
  std::optional<FieldKind> kind;
  std::optional<crypto::SecretString> value;
  for (auto& [name, member] : v.as_object()) {
    if (name == "key") {
      auto s = take_string(member);
      if (!s) return std::unexpected(s.error());
      key = std::move(*s);
    } else if (name == "label") {
      auto s = take_string(member);
      if (!s) return std::unexpected(s.error());
      label = std::move(*s);
    } else if (name == "kind") {
      if (!member.is_string()) return codec();
      kind = parse_field_kind(member.as_string());
      if (!kind) return codec();
    } else if (name == "value") {
      auto s = take_secret(member);
      if (!s) return std::unexpected(s.error());
      value = std::move(*s);
    }
  }
  if (!key || !label || !kind || !value) return codec();
  Field f;
  f.key = std::move(*key);
  f.label = std::move(*label);
  f.kind = *kind;
  f.value = std::move(*value);
  return f;
}

std::expected<PasswordHistoryEntry, VaultError> parse_history_entry(json::Value& v) {
  if (!v.is_object()) return codec();
  std::optional<crypto::SecretString> value;
  std::optional<std::int64_t> replaced_at;
  for (auto& [name, member] : v.as_object()) {
    if (name == "value") {
      auto s = take_secret(member);
      if (!s) return std::unexpected(s.error());
      value = std::move(*s);
    } else if (name == "replaced_at") {
      auto t = get_i64(member);
      if (!t) return std::unexpected(t.error());
      replaced_at = *t;
    }
  }
  if (!value || !replaced_at) return codec();
  PasswordHistoryEntry e;
  e.value = std::move(*value);
  e.replaced_at = *replaced_at;
  return e;
}

}  // namespace

std::string_view to_string(FieldKind k) noexcept {
  switch (k) {
    case FieldKind::text:
      return "text";
    case FieldKind::secret:
      return "secret";
    case FieldKind::url:
      return "url";
    case FieldKind::multiline:
      return "multiline";
  }
  return "text";
}

std::optional<FieldKind> parse_field_kind(std::string_view s) noexcept {
  if (s == "text") return FieldKind::text;
  if (s == "secret") return FieldKind::secret;
  if (s == "url") return FieldKind::url;
  if (s == "multiline") return FieldKind::multiline;
  return std::nullopt;
}

const Field* ItemSecret::field(std::string_view key) const {
  for (const Field& f : fields) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

Field* ItemSecret::field(std::string_view key) {
  return const_cast<Field*>(std::as_const(*this).field(key));
}

crypto::SecretBytes serialize_item_secret(const ItemSecret& s) {
  // Every json::Value wipes its string when destroyed, so the copies of secrets made
  // here do not outlive the call.
  json::Array fields;
  fields.reserve(s.fields.size());
  for (const Field& f : s.fields) {
    fields.push_back(json::Value::object({{"key", f.key},
                                          {"label", f.label},
                                          {"kind", to_string(f.kind)},
                                          {"value", f.value.view()}}));
  }
  json::Array history;
  history.reserve(s.history.size());
  for (const PasswordHistoryEntry& e : s.history) {
    history.push_back(
        json::Value::object({{"value", e.value.view()}, {"replaced_at", e.replaced_at}}));
  }
  json::Array attachments;
  attachments.reserve(s.attachments.size());
  for (const Id& id : s.attachments) attachments.emplace_back(id.hex());

  json::Object root;
  root.reserve(6);
  root.emplace_back("id", s.id.hex());
  root.emplace_back("fields", std::move(fields));
  root.emplace_back("notes", s.notes.view());
  root.emplace_back("totp", s.totp ? json::Value(s.totp->view()) : json::Value());
  root.emplace_back("history", std::move(history));
  root.emplace_back("attachments", std::move(attachments));

  std::string text = json::to_string(json::Value(std::move(root)));
  crypto::SecretBytes out(text.begin(), text.end());
  crypto::wipe(text.data(), text.capacity());
  return out;
}

std::expected<ItemSecret, VaultError> parse_item_secret(std::string_view json_text) {
  auto parsed = json::parse(json_text);
  if (!parsed || !parsed->is_object()) return codec();

  ItemSecret s;
  bool have_id = false, have_fields = false;
  for (auto& [name, member] : parsed->as_object()) {
    if (name == "id") {
      if (!member.is_string()) return codec();
      auto id = parse_id(member.as_string());
      if (!id) return codec();
      s.id = *id;
      have_id = true;
    } else if (name == "fields") {
      if (!member.is_array()) return codec();
      s.fields.reserve(member.as_array().size());
      for (json::Value& item : member.as_array()) {
        auto f = parse_field(item);
        if (!f) return std::unexpected(f.error());
        s.fields.push_back(std::move(*f));
      }
      have_fields = true;
    } else if (name == "notes") {
      auto notes = take_secret(member);
      if (!notes) return std::unexpected(notes.error());
      s.notes = std::move(*notes);
    } else if (name == "totp") {
      if (!member.is_null()) {
        auto totp = take_secret(member);
        if (!totp) return std::unexpected(totp.error());
        s.totp = std::move(*totp);
      }
    } else if (name == "history") {
      if (!member.is_array()) return codec();
      s.history.reserve(member.as_array().size());
      for (json::Value& item : member.as_array()) {
        auto e = parse_history_entry(item);
        if (!e) return std::unexpected(e.error());
        s.history.push_back(std::move(*e));
      }
    } else if (name == "attachments") {
      if (!member.is_array()) return codec();
      s.attachments.reserve(member.as_array().size());
      for (const json::Value& item : member.as_array()) {
        if (!item.is_string()) return codec();
        auto id = parse_id(item.as_string());
        if (!id) return codec();
        s.attachments.push_back(*id);
      }
    }
  }
  if (!have_id || !have_fields) return codec();
  return s;
}

fs::path record_path(const fs::path& vault_dir, const Id& id) {
  return vault_dir / "records" / (id.hex() + ".wfr");
}

std::expected<ItemSecret, VaultError> read_record_file(const fs::path& vault_dir,
                                                       const crypto::Key& record_key,
                                                       const Id& id) {
  auto bytes = read_whole_file(record_path(vault_dir, id));
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) {
      return std::unexpected(K::not_found);
    }
    return std::unexpected(VaultError::storage(bytes.error()));
  }
  auto plain = open_sealed(SealedKind::record, record_key, *bytes);
  if (!plain) return std::unexpected(plain.error());
  auto secret = parse_item_secret(
      std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
  // A record copied over another's file is sound on its own; only its id tells.
  if (secret && !(secret->id == id)) return std::unexpected(K::corrupted);
  return secret;
}

std::expected<void, VaultError> write_record(const fs::path& vault_dir,
                                             const crypto::Key& record_key, const ItemSecret& s) {
  // A string the reader would refuse would make the item unreadable once written.
  if (!all_utf8(s)) return codec();
  const crypto::SecretBytes text = serialize_item_secret(s);
  auto sealed = seal(SealedKind::record, record_key, text);
  if (!sealed) return std::unexpected(sealed.error());
  return atomic_replace(record_path(vault_dir, s.id), *sealed);
}

std::expected<void, VaultError> remove_record(const fs::path& vault_dir, const Id& id) {
  return durable_remove(record_path(vault_dir, id));
}

std::expected<void, VaultError> ensure_layout(const fs::path& vault_dir) {
  for (const fs::path& dir :
       {vault_dir, vault_dir / "records", vault_dir / "blobs", vault_dir / "blobkeys"}) {
    if (auto made = make_private_dirs(dir); !made) return std::unexpected(made.error());
    // One made by an older version may be wider.
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return std::unexpected(VaultError::storage(ec));
  }
  return {};
}

std::expected<std::vector<Id>, VaultError> list_stored_ids(const fs::path& vault_dir,
                                                           std::string_view sub,
                                                           std::string_view ext) {
  const fs::path dir = vault_dir / sub;
  std::error_code ec;
  if (!fs::is_directory(dir, ec) || ec) return std::vector<Id>{};

  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(VaultError::storage(ec));
  std::vector<Id> ids;
  // A failing increment sets ec and ends the loop.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    const std::size_t dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension.
    if (dot == std::string::npos || dot == 0) continue;
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    if (extension.size() != 3 || extension != ext) continue;
    if (auto id = parse_id(std::string_view(name).substr(0, dot))) ids.push_back(*id);
  }
  if (ec) return std::unexpected(VaultError::storage(ec));
  std::sort(ids.begin(), ids.end());
  // Stems differing only in case name the same identifier; list it once.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace wf::vault
