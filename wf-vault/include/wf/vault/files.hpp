// Stored files: the blob in blobs/<id>.wfb, its key record sealed in
// blobkeys/<id>.wfk, and the file entry in the index. Operations on a Vault
// need the unlocked session (else locked) and run with the session lock held.
// Adding, replacing and exporting stream whole files, so each also comes in
// steps: a stage that streams without the session (from copies of the keys it
// needs, asking a StopCheck between chunks) and a short step under the session
// that lists the result in the current index.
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
#include "wf/vault/fsio.hpp"
#include "wf/vault/id.hpp"
#include "wf/vault/index.hpp"
#include "wf/vault/stop.hpp"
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
// The same under a copy of the file-wrap key, without the session.
std::expected<void, VaultError> save_key_record(const std::filesystem::path& vault_dir,
                                                const crypto::Key& filewrap,
                                                const FileKeyRecord& r);

// The wall clock in milliseconds, read at the moment a step needs "now".
using NowFn = std::function<std::int64_t()>;

// Stores the file at `source` under `name`; answers its new id. When an
// attachment target is given and attaching fails, the file stays stored and
// listed and the attaching error is answered instead.
std::expected<Id, VaultError> store_new_file(Vault& v, const std::filesystem::path& source,
                                             std::string_view name, std::optional<Id> attach_to,
                                             const NowFn& now, const BlobProgress& progress = {});

// A new file whose blob and key record are written but which no index lists yet.
struct StagedFile {
  FileEntry entry;  // every member but attached_to
};
// Streams the regular file open at `source_fd` (from its start) into a new
// blob and key record sealed under `filewrap`. When `stop` answers true the
// stage ends with locked; on every failure nothing it wrote is left behind.
std::expected<StagedFile, VaultError> stage_new_file(const std::filesystem::path& vault_dir,
                                                     const crypto::Key& filewrap, int source_fd,
                                                     std::string_view name, const NowFn& now,
                                                     const BlobProgress& progress = {},
                                                     const StopCheck& stop = {});
// Lists a staged file in the session's index (and attaches it, as store_new_file
// says). When listing fails, the staged pieces are removed unless the index on
// disk already names the file.
std::expected<Id, VaultError> commit_new_file(Vault& v, StagedFile staged,
                                              std::optional<Id> attach_to, std::int64_t now);
// Removes what stage_new_file wrote (the key record first).
void discard_staged_file(const std::filesystem::path& vault_dir, const Id& id);

// New content for a stored file, written under a fresh key to a temporary blob
// of its own (so concurrent replaces of one file never share a temporary).
struct StagedContent {
  Id id;
  crypto::Key fck;
  BlobDigest digest;
  std::filesystem::path temp;
};
std::expected<StagedContent, VaultError> stage_content(const std::filesystem::path& vault_dir,
                                                       const Id& id, int source_fd,
                                                       const BlobProgress& progress = {},
                                                       const StopCheck& stop = {});
// Swaps the staged content in, against the file as it stands now: a file
// deleted since answers not_found, a rename since keeps its new name. On every
// failure the temporary blob is removed and the previous content stays.
std::expected<void, VaultError> commit_content(Vault& v, StagedContent& staged, std::int64_t now);
// Removes a staged temporary blob.
void discard_staged_content(const StagedContent& staged);

// The key record and the blob it opens, opened under the session: a replace or
// delete after this unlinks the name, not the content read here.
struct ExportSource {
  FileKeyRecord record;
  OwnedFd blob;
};
// A missing key record: not_found; a listed file whose blob is gone: corrupted.
std::expected<ExportSource, VaultError> open_export_source(const Vault& v, const Id& id);
// Decrypts into a new temporary file beside `dest` (created exclusively, never
// through a link, mode 0600; another name when one is taken), then renames it
// over `dest`. When `stop` answers true the temporary file goes and the answer
// is locked.
std::expected<std::uint64_t, VaultError> write_export(ExportSource& source,
                                                      const std::filesystem::path& dest,
                                                      const StopCheck& stop = {});

struct FileHead {
  FileKeyRecord record;
  crypto::SecretBytes bytes;  // the first min(size, kFileHeadBytes) bytes
};
std::expected<FileHead, VaultError> read_head(const Vault& v, const Id& id);

// open_export_source and write_export at once.
std::expected<std::uint64_t, VaultError> export_file(const Vault& v, const Id& id,
                                                     const std::filesystem::path& dest);

// New content under a new key (stage_content and commit_content at once). The
// previous content stays readable until the new key record is durable, and
// comes back if anything after the swap fails.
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
