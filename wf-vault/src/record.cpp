/*
 * Keeps each item's secret in a sealed file of its own, named after the item's id. Writing checks
 * the strings, encodes them as JSON, seals the text with the record key and replaces the file;
 * reading goes the other way and then compares the decoded id with the requested one. The member
 * tables drive both directions, so their names are part of the stored format. The remaining
 * functions prepare the vault's directories and recover ids from the file names found there.
 */
#include "wf/vault/record.hpp"

#include "wf/crypto/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <system_error>

#include "stored_ids.hpp"
#include "wf/json.hpp"
#include "wf/json/members.hpp"
#include "wf/vault/codecs.hpp"
#include "wf/vault/fsio.hpp"
#include "wf/vault/layout.hpp"
#include "wf/vault/sealed.hpp"

namespace wf::vault {

namespace fs = std::filesystem;

namespace {

using K = VaultError::Kind;
using json::Decoded;

std::unexpected<VaultError> codec() {
  return std::unexpected(VaultError(K::codec));
}

// The reader accepts exactly well-formed UTF-8, so a written record always reads back.
bool valid_utf8(std::string_view s) noexcept {
  return crypto::utf8::valid(s);
}

// Covers the free-form strings of a record; kinds are written from fixed names and need no check.
// A string member added to the tables needs its own check here, because write_record() relies on
// this pass before it encodes.
bool all_utf8(const ItemSecret& s) noexcept {
  for (const Field& f : s.fields) {
    if (!valid_utf8(f.key) || !valid_utf8(f.label) || !valid_utf8(f.value.view())) return false;
  }
  for (const PasswordHistoryEntry& e : s.history) {
    if (!valid_utf8(e.value.view())) return false;
  }
  return valid_utf8(s.notes.view()) && (!s.totp || valid_utf8(s.totp->view()));
}

// A kind that parse_field_kind() does not know fails the decoding of the whole record rather than
// falling back to text, so a later rewrite cannot silently change the field's kind.
Decoded read_field_kind(json::Value& v, FieldKind& out) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a string"));
  auto kind = parse_field_kind(v.as_string());
  if (!kind) return std::unexpected("unknown field kind");
  out = *kind;
  return {};
}

bool write_field_kind(json::Out& o, const FieldKind& kind) {
  return o.string(to_string(kind));
}

}  // namespace

// Members are read in the order they appear; strings holding secrets are moved
// out of the parsed value, which wipes what is left behind. Written in table order.
constexpr auto fields_of(json::Tag<Field>) {
  return json::record<Field>("Field", json::Order::document, json::field<&Field::key>("key"),
                             json::field<&Field::label>("label"),
                             json::field<&Field::kind, read_field_kind, write_field_kind>("kind"),
                             json::field<&Field::value>("value"));
}

constexpr auto fields_of(json::Tag<PasswordHistoryEntry>) {
  using E = PasswordHistoryEntry;
  return json::record<E>("PasswordHistoryEntry", json::Order::document,
                         json::field<&E::value>("value"),
                         json::field<&E::replaced_at>("replaced_at"));
}

constexpr auto fields_of(json::Tag<ItemSecret>) {
  using S = ItemSecret;
  return json::record<S>("ItemSecret", json::Order::document, json::field<&S::id>("id"),
                         json::field<&S::fields>("fields"),
                         json::field<&S::notes>("notes", json::optional),
                         json::field<&S::totp>("totp", json::optional),
                         json::field<&S::history>("history", json::optional),
                         json::field<&S::attachments>("attachments", json::optional));
}

// These names are stored in records and must stay in step with parse_field_kind(): a kind written
// under a name missing there could not be read back. The return after the switch is reached only
// by a value outside the enumerators.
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

// The match is exact and case-sensitive, so "URL" gives nullopt.
std::optional<FieldKind> parse_field_kind(std::string_view s) noexcept {
  if (s == "text") return FieldKind::text;
  if (s == "secret") return FieldKind::secret;
  if (s == "url") return FieldKind::url;
  if (s == "multiline") return FieldKind::multiline;
  return std::nullopt;
}

// Linear search; with duplicate keys the first field wins. The pointer leads into `fields`, so
// adding or removing fields can invalidate it.
const Field* ItemSecret::field(std::string_view key) const {
  for (const Field& f : fields) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

Field* ItemSecret::field(std::string_view key) {
  // Reuses the const search. Casting the const away is sound because this overload is only called
  // on a non-const item.
  return const_cast<Field*>(std::as_const(*this).field(key));
}

// Does not look at the strings itself; write_record() runs all_utf8() first.
crypto::SecretBytes serialize_item_secret(const ItemSecret& s) {
  crypto::SecretBytes out;
  json::encode_compact(out, s);
  return out;
}

// Malformed JSON and JSON that does not fit the ItemSecret table both come back as codec, so a
// caller cannot tell them apart.
std::expected<ItemSecret, VaultError> parse_item_secret(std::string_view json_text) {
  auto parsed = json::parse(json_text);
  if (!parsed) return codec();
  auto s = json::decode<ItemSecret>(*parsed);
  if (!s) return codec();
  return std::move(*s);
}

fs::path record_path(const fs::path& vault_dir, const Id& id) {
  return layout::object_path(vault_dir, layout::kRecordsDir, id.hex(), layout::kRecordExt);
}

// A missing file is reported as not_found, other read failures as storage errors, and a failed
// opening with the error open_sealed() gave. The id is compared last because it is known only
// after decrypting and decoding.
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
  // The path comes from the id inside the secret, the same id read_record_file() later compares,
  // so a record written here passes that check.
  return atomic_replace(record_path(vault_dir, s.id), *sealed);
}

std::expected<void, VaultError> remove_record(const fs::path& vault_dir, const Id& id) {
  return durable_remove(record_path(vault_dir, id));
}

// Can be run again on an existing vault. The vault directory comes first in the list because the
// others lie inside it, and the first failure ends the loop with the remaining directories
// untouched.
std::expected<void, VaultError> ensure_layout(const fs::path& vault_dir) {
  for (const fs::path& dir : {vault_dir, vault_dir / layout::kRecordsDir,
                              vault_dir / layout::kBlobsDir, vault_dir / layout::kBlobKeysDir}) {
    if (auto made = make_private_dirs(dir); !made) return std::unexpected(made.error());
    // One made by an older version may be wider.
    std::error_code ec;
    // Replaces the mode instead of adding to it, so group and other permissions are taken away and
    // the owner keeps read, write and search.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return std::unexpected(VaultError::storage(ec));
  }
  return {};
}

// Collects the ids of files named as hex stem, dot and `ext`, sorted and without duplicates. Names
// that do not fit are passed over without an error, so stray files do not spoil the listing.
std::expected<std::vector<Id>, VaultError> detail::stored_ids(const fs::path& dir,
                                                              std::string_view ext, IdNames names) {
  std::vector<Id> ids;
  std::error_code ec;
  // With any_case, a path that is not a directory or cannot be examined counts as empty. In the
  // other mode only a missing directory does, and other failures to open it are reported.
  if (names == IdNames::any_case && (!fs::is_directory(dir, ec) || ec)) return ids;
  fs::directory_iterator it(dir, ec);
  if (ec == std::errc::no_such_file_or_directory) return ids;
  if (ec) return std::unexpected(VaultError::storage(ec));
  // A failing increment sets ec and ends the loop.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    const std::size_t dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension.
    if (dot == std::string::npos || dot == 0) continue;
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    // Only extensions of three characters can match, so an `ext` of another length, or one passed
    // with its dot, gives an empty list.
    if (extension.size() != 3 || extension != ext) continue;
    const std::string_view stem = std::string_view(name).substr(0, dot);
    auto id = parse_id(stem);
    // Outside any_case the stem must be spelled just as hex() writes it, so that a path built from
    // the id leads back to this very file.
    if (id && (names == IdNames::any_case || id->hex() == stem)) ids.push_back(*id);
  }
  if (ec) return std::unexpected(VaultError::storage(ec));
  // Directory order is unspecified, and std::unique drops only neighbouring duplicates, so the
  // sort has to come first.
  std::sort(ids.begin(), ids.end());
  // Stems differing only in case name the same identifier; list it once.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::expected<std::vector<Id>, VaultError> list_stored_ids(const fs::path& vault_dir,
                                                           std::string_view sub,
                                                           std::string_view ext) {
  return detail::stored_ids(vault_dir / sub, ext, detail::IdNames::any_case);
}

}  // namespace wf::vault
