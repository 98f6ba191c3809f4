// Item records: the secret part of an item, sealed in records/<id>.wfr.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wf/crypto/secret.hpp"
#include "wf/vault/error.hpp"
#include "wf/vault/id.hpp"

namespace wf::vault {

enum class FieldKind { text, secret, url, multiline };
std::string_view to_string(FieldKind k) noexcept;
std::optional<FieldKind> parse_field_kind(std::string_view s) noexcept;

struct Field {
  std::string key;
  std::string label;
  FieldKind kind = FieldKind::text;
  crypto::SecretString value;
};

struct PasswordHistoryEntry {
  crypto::SecretString value;
  std::int64_t replaced_at = 0;
};

struct ItemSecret {
  Id id;
  std::vector<Field> fields;
  crypto::SecretString notes;
  std::optional<crypto::SecretString> totp;
  std::vector<PasswordHistoryEntry> history;
  std::vector<Id> attachments;

  // The first field with this key, or null.
  const Field* field(std::string_view key) const;
  Field* field(std::string_view key);
};

// Compact JSON, members in order; the buffer wipes itself.
crypto::SecretBytes serialize_item_secret(const ItemSecret& s);
// Reading rules: members in any order, unknown ones ignored, defaults for the optional
// ones; duplicates, wrong types, bad kinds or attachment ids are the codec kind.
std::expected<ItemSecret, VaultError> parse_item_secret(std::string_view json);

std::filesystem::path record_path(const std::filesystem::path& vault_dir, const Id& id);
// Reads and opens records/<id>.wfr (missing: not_found); does not consult the index.
std::expected<ItemSecret, VaultError> read_record_file(const std::filesystem::path& vault_dir,
                                                       const crypto::Key& record_key, const Id& id);
std::expected<void, VaultError> write_record(const std::filesystem::path& vault_dir,
                                             const crypto::Key& record_key, const ItemSecret& s);
std::expected<void, VaultError> remove_record(const std::filesystem::path& vault_dir, const Id& id);

// Creates the vault directory and records/, blobs/, blobkeys/ with mode 0700.
std::expected<void, VaultError> ensure_layout(const std::filesystem::path& vault_dir);
// Identifiers of <dir>/<sub>/<id>.<ext>, ascending by bytes.
std::expected<std::vector<Id>, VaultError> list_stored_ids(const std::filesystem::path& vault_dir,
                                                           std::string_view sub,
                                                           std::string_view ext);

}  // namespace wf::vault
