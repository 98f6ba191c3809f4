// The vault index: everything listable without secrets, sealed in index.wfi.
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

struct IndexEntry {
  Id id;
  std::string item_type;
  std::string name;
  std::optional<Id> folder;
  std::vector<std::string> tags;
  bool favorite = false;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> last_used_at;
  std::optional<std::string> url_host;
  bool has_totp = false;
  std::uint32_t attachment_count = 0;
  std::optional<std::int64_t> password_updated_at;
  std::optional<std::uint16_t> strength_bits;
  std::optional<std::string> reuse_tag;
  // Who signs in: a login's or SSH key's user name, an identity's email. Shown and searched.
  std::optional<std::string> user_name;
  std::string name_lower;  // in memory only: full Unicode lower case of name
};

struct Folder {
  Id id;
  std::string name;
  std::optional<Id> parent;
};

struct FileEntry {
  Id id;
  std::string name;
  std::string mime;
  std::uint64_t size = 0;
  std::optional<Id> folder;
  std::vector<std::string> tags;
  bool favorite = false;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<Id> attached_to;
  std::string sensitivity = "unknown";
  std::string name_lower;  // in memory only
};

struct VaultIndex {
  std::uint64_t version = 1;
  std::int64_t updated_at = 0;
  std::vector<IndexEntry> entries;
  std::vector<Folder> folders;
  std::vector<FileEntry> files;

  IndexEntry* find_entry(const Id& id);
  const IndexEntry* find_entry(const Id& id) const;
  Folder* find_folder(const Id& id);
  FileEntry* find_file(const Id& id);
  // version +1 (saturating), updated_at = now.
  void bump(std::int64_t now) noexcept;
};

// Full Unicode lower case (ICU).
std::string lower_case(std::string_view text);
// The order names are listed in: bytewise, except that runs of ASCII digits
// compare by their number ("adobe 2" before "adobe 10"; "007" after "7").
bool natural_less(std::string_view a, std::string_view b) noexcept;

crypto::SecretBytes serialize_index(const VaultIndex& index);
// Computes the lower-cased names. Codec kind on any decoding failure.
std::expected<VaultIndex, VaultError> parse_index(std::string_view json);
// Missing index.wfi: not_found.
std::expected<VaultIndex, VaultError> load_index(const std::filesystem::path& vault_dir,
                                                 const crypto::Key& index_key);
std::expected<void, VaultError> save_index(const std::filesystem::path& vault_dir,
                                           const crypto::Key& index_key, const VaultIndex& index);

}  // namespace wf::vault
