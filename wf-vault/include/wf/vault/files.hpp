// Stored files: the blob in blobs/<id>.wfb, its key record sealed in
// blobkeys/<id>.wfk, and the file entry in the index. Every operation needs
// the unlocked session (else locked) and runs with the session lock held.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "wf/crypto/secret.hpp"
#include "wf/vault/blob.hpp"
#include "wf/vault/error.hpp"
#include "wf/vault/id.hpp"
#include "wf/vault/vault.hpp"

namespace wf::vault {

// The first bytes of a file that previews and environment lookups see.
inline constexpr std::size_t kFileHeadBytes = 262144;

struct FileKeyRecord {
  Id file_id;
  crypto::Key fck;  // the content key; wiped with the record
  std::string name;
  std::string mime;
  std::uint64_t size = 0;
  std::string sha256;
  std::uint8_t chunk_shift = kBlobShift;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

crypto::SecretBytes serialize_key_record(const FileKeyRecord& r);
// All nine members required, unknown ones ignored; anything else is corrupted.
std::expected<FileKeyRecord, VaultError> parse_key_record(std::string_view json);

std::filesystem::path blob_path(const std::filesystem::path& vault_dir, const Id& id);
std::filesystem::path key_record_path(const std::filesystem::path& vault_dir, const Id& id);

// Missing key record: not_found.
std::expected<FileKeyRecord, VaultError> load_key_record(const Vault& v, const Id& id);
std::expected<void, VaultError> save_key_record(const Vault& v, const FileKeyRecord& r);

// The wall clock in milliseconds, read at the moment a step needs "now".
using NowFn = std::function<std::int64_t()>;

// Stores the file at `source` under `name`; answers its new id. When an
// attachment target is given and attaching fails, the file stays stored and
// listed and the attaching error is answered instead.
std::expected<Id, VaultError> store_new_file(Vault& v, const std::filesystem::path& source,
                                             std::string_view name, std::optional<Id> attach_to,
                                             const NowFn& now, const BlobProgress& progress = {});

struct FileHead {
  FileKeyRecord record;
  crypto::SecretBytes bytes;  // the first min(size, kFileHeadBytes) bytes
};
std::expected<FileHead, VaultError> read_head(const Vault& v, const Id& id);

// Decrypts into a temporary file beside `dest`, then renames it over `dest`.
std::expected<std::uint64_t, VaultError> export_file(const Vault& v, const Id& id,
                                                     const std::filesystem::path& dest);

// New content under a new key. The previous content stays readable until the
// new key record is durable, and comes back if anything after the swap fails.
std::expected<void, VaultError> replace_content(Vault& v, const Id& id,
                                                const std::filesystem::path& source,
                                                const NowFn& now,
                                                const BlobProgress& progress = {});

std::expected<void, VaultError> rename_file(Vault& v, const Id& id, std::string_view name,
                                            std::int64_t now);

std::expected<void, VaultError> delete_file(Vault& v, const Id& id, std::int64_t now);

// Finishes the replaces a crash interrupted (a blobs/<id>.wfb.old beside the
// blob): the blob its key record opens stays, the other goes. Best effort, run
// at unlock; whatever cannot be settled now is settled by the next replace,
// delete or unlock, and reads pick the right blob meanwhile.
void settle_interrupted_replaces(const Vault& v);

}  // namespace wf::vault
