// The item model: types and their templates, the input records the editor
// sends, and how a record and its index entry are computed from an input.
// Pure: no locks, no files, no clock.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wf/app/errors.hpp"
#include "wf/crypto/secret.hpp"
#include "wf/json.hpp"
#include "wf/json/members.hpp"
#include "wf/vault/codecs.hpp"
#include "wf/vault/error.hpp"
#include "wf/vault/id.hpp"
#include "wf/vault/index.hpp"
#include "wf/vault/record.hpp"

namespace wf::app::items {

struct TemplateField {
  std::string_view key;
  std::string_view label;
  vault::FieldKind kind;
  // Withheld, wiped and logged like a password though its kind is not secret:
  // the kind decides how it is edited and shown once revealed.
  bool secret = false;
};

struct ItemType {
  std::string_view name;
  std::span<const TemplateField> fields;
};

// The eleven types, in their declared order.
std::span<const ItemType> item_types() noexcept;
const ItemType* find_item_type(std::string_view name) noexcept;

// Whether a field's value is a secret: its kind says so, or its item type's
// template marks its key secret (an SSH key's private key, whatever kind the
// record was stored with).
bool is_secret_field(std::string_view item_type, std::string_view key,
                     vault::FieldKind kind) noexcept;
inline bool is_secret_field(std::string_view item_type, const vault::Field& f) noexcept {
  return is_secret_field(item_type, f.key, f.kind);
}

struct FieldInput {
  std::string key;
  std::string label;
  vault::FieldKind kind = vault::FieldKind::text;
  crypto::SecretString value;
};

struct ItemInput {
  std::string item_type;
  std::string name;
  std::optional<std::string> folder;
  std::vector<std::string> tags;
  bool favorite = false;
  std::vector<FieldInput> fields;
  crypto::SecretString notes;
  std::optional<crypto::SecretString> totp;
};

// Item types and field kinds read the way serde reads a unit enum: the
// variant's name, or a map of it to null.
json::Decoded read_item_type(json::Value& v, std::string& out);
json::Decoded read_field_kind(json::Value& v, vault::FieldKind& out);

// Like derived serde structs: members in the order they appear (the first bad
// one is reported), unknown ones ignored, then missing ones in table order.
constexpr auto fields_of(json::Tag<FieldInput>) {
  return json::record<FieldInput>("FieldInput", json::Order::document,
                                  json::field<&FieldInput::key>("key"),
                                  json::field<&FieldInput::label>("label"),
                                  json::field<&FieldInput::kind, read_field_kind>("kind"),
                                  json::field<&FieldInput::value>("value"));
}
constexpr auto fields_of(json::Tag<ItemInput>) {
  return json::record<ItemInput>(
      "ItemInput", json::Order::document,
      json::field<&ItemInput::item_type, read_item_type>("itemType"),
      json::field<&ItemInput::name>("name"),
      json::field<&ItemInput::folder>("folder", json::optional),
      json::field<&ItemInput::tags>("tags"), json::field<&ItemInput::favorite>("favorite"),
      json::field<&ItemInput::fields>("fields"), json::field<&ItemInput::notes>("notes"),
      json::field<&ItemInput::totp>("totp", json::optional));
}

// A fresh record: the type's template fields with empty values, nothing else.
vault::ItemSecret new_record(const vault::Id& id, const ItemType& type);

// Replaces fields, notes and authenticator text from the input and records a
// replaced password in the history when keep_history allows it.
void apply_input(vault::ItemSecret& record, const ItemInput& input, bool keep_history,
                 std::int64_t now);

// The index entry for a record saved from input. `previous` is the entry being
// updated (none for a new item). A malformed folder is bad_identifier.
// reuse_tag is left empty: the store fills it at save.
std::expected<vault::IndexEntry, vault::VaultError> derive_entry(
    const vault::Id& id, const ItemInput& input, const vault::ItemSecret& record,
    const vault::IndexEntry* previous, std::int64_t created_at, std::int64_t now);

// The host of a "url" field value as the browser reads it (see
// wf/vault/web_address.hpp), or none.
std::optional<std::string> url_host(std::string_view value);
// The user name an item signs in with, trimmed; none when empty or the type has none.
std::optional<std::string> user_name(std::string_view item_type, const vault::ItemSecret& record);

// Strength estimate as stored in the index (capped at 65,535).
std::uint16_t stored_strength_bits(std::string_view password);
// "weak", "fair", "good", "strong"; none without bits.
std::optional<std::string_view> strength_level(std::optional<std::uint16_t> bits) noexcept;

// Item names hold no control characters (line breaks included), as folder
// names; invalid_name otherwise. Imports replace them instead (import_name).
std::expected<void, CommandError> check_item_name(std::string_view name);
// An imported item's name: trimmed, each control character replaced by a
// visible mark (U+FFFD), white space ones by a space.
std::string import_name(std::string_view name);

// Folder names: trimmed, then checked for emptiness, control characters and
// length (64 scalar values). Answers the trimmed name or invalid_name.
inline constexpr std::size_t kMaxFolderNameChars = 64;
std::expected<std::string, CommandError> validate_folder_name(std::string_view name);
// The folder of that name, compared lower-cased: the rule that keeps names unique.
const vault::Folder* find_folder_named(const vault::VaultIndex& index, std::string_view name,
                                       const std::optional<vault::Id>& except = std::nullopt);

}  // namespace wf::app::items
