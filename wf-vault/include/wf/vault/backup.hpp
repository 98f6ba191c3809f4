// The backup archive (.wfbak): the vault's files copied byte for byte, a
// manifest of their lengths and digests sealed under the backup key, and an
// unkeyed digest of the payload that catches damage before any key is derived.
// Objects are streamed: neither writing nor reading holds a blob in memory.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wf/crypto/keys.hpp"
#include "wf/vault/error.hpp"
#include "wf/vault/header.hpp"
#include "wf/vault/stop.hpp"

namespace wf::vault {

inline constexpr std::string_view kBackupFormat = "WFBAK1";
inline constexpr std::uint32_t kMaxBackupHeaderBytes = 65536;
inline constexpr std::uint32_t kMaxBackupManifestBytes = 67108864;
inline constexpr std::uint64_t kMaxBackupObjectBytes = 4294967296ULL;

enum class BackupObjectKind : std::uint8_t { index = 0, record = 1, blob = 2, blob_key = 3 };
std::string_view to_text(BackupObjectKind k) noexcept;

struct BackupInfo {
  std::int64_t created_at = 0;
  std::uint64_t item_count = 0;
  std::uint64_t file_count = 0;
  std::uint64_t object_count = 0;
  std::uint64_t total_bytes = 0;
};

// Asked once the archive is complete and synced, just before it replaces the
// destination: an error answers instead, and the archive is removed.
using BackupCommitCheck = std::function<std::expected<void, VaultError>()>;

// Copies the vault in `vault_dir` to `dest` with `header` embedded and the
// manifest sealed under `backup_key`. The archive is built in a new
// "<dest stem>.wfbak.tmp" (owner-only; a regular file of ours left there by an
// earlier attempt is removed first, anything else there is left alone and the
// write fails) and renamed over `dest` only when complete, synced and passed
// by `before_commit`; on failure the temporary file is removed and `dest` is
// untouched. `stop` is asked between chunks: it ends the write with `locked`.
// A vault file that vanishes or changes length while it is copied is storage
// with EAGAIN (is_backup_vault_changed): a new attempt may succeed.
std::expected<BackupInfo, VaultError> write_backup(
    const std::filesystem::path& vault_dir, const VaultHeader& header,
    const crypto::Key& backup_key, std::uint64_t item_count, std::uint64_t file_count,
    const std::filesystem::path& dest, std::int64_t now, const StopCheck& stop = {},
    const BackupCommitCheck& before_commit = {});

// The error of a backup whose vault changed while it was written.
VaultError backup_vault_changed() noexcept;
bool is_backup_vault_changed(const VaultError& e) noexcept;

// One object of a payload, located in the archive.
struct BackupObject {
  BackupObjectKind kind = BackupObjectKind::index;
  std::string id;
  std::uint64_t offset = 0;  // of its data in the archive file
  std::uint64_t length = 0;
  std::array<std::uint8_t, 32> sha256{};
};

// An archive whose layout and payload digest were checked; keeps the file open
// so later steps read the bytes that were checked.
class BackupFile {
 public:
  BackupFile(BackupFile&& o) noexcept;
  BackupFile& operator=(BackupFile&&) = delete;
  BackupFile(const BackupFile&) = delete;
  ~BackupFile();

  const VaultHeader& header() const noexcept { return header_; }

 private:
  BackupFile() = default;
  friend std::expected<BackupFile, VaultError> read_backup(const std::filesystem::path&);
  friend struct BackupAccess;
  int fd_ = -1;
  VaultHeader header_;
  std::vector<std::uint8_t> sealed_manifest_;
  // The object records, walked while the payload digest was computed; the
  // first framing fault is kept and reported once the manifest is open.
  std::vector<BackupObject> objects_;
  std::optional<VaultError> walk_error_;
};

// Structure and payload digest: not_found, storage, unsupported_version
// (magic), corrupted, or the header's own errors.
std::expected<BackupFile, VaultError> read_backup(const std::filesystem::path& path);

// The key set of the vault the archive carries, unlocked with the password the
// header was wrapped with (wrong_password otherwise).
std::expected<crypto::KeySet, VaultError> unlock_backup(const BackupFile& b,
                                                        std::span<const std::uint8_t> password);

struct CheckedBackup {
  BackupInfo info;
  std::vector<BackupObject> objects;
};
// Opens the manifest and matches it, entry by entry, against the payload.
std::expected<CheckedBackup, VaultError> check_manifest(const BackupFile& b,
                                                        const crypto::KeySet& keys);

// How a restore failed: the error, and which rule refused it.
struct RestoreFailure {
  enum class Stage { vault_exists, set_aside, other };
  Stage stage;
  VaultError error;
};
struct Restored {
  BackupInfo info;
  VaultHeader header;
  std::optional<std::filesystem::path> set_aside;  // where the previous vault went
};

// An archive opened (a regular file only), checked whole and unlocked: what a
// restore writes from. Made before anything in the vault folder moves.
struct RestoreSource {
  BackupFile file;
  CheckedBackup checked;
  // The vault's key for file key records: blobs are proven unchanged as they
  // are copied by opening them under their content keys.
  crypto::Key filewrap;
};
// Refuses a vault already in `vault_dir` unless `replace_existing`
// (vault_exists), then reads, unlocks and checks the archive. A FIFO, device or
// folder is storage with std::errc::not_supported, answered without blocking.
std::expected<RestoreSource, RestoreFailure> open_restore(const std::filesystem::path& backup,
                                                          std::span<const std::uint8_t> passphrase,
                                                          const std::filesystem::path& vault_dir,
                                                          bool replace_existing);

// The folder a restore is written in beside the vault folder, and the marker
// written into it first: the marker names the set-aside folder (empty: none)
// and is removed once the restored vault is in place. The restore holds an
// flock on the folder while it runs, so start-up leaves a live one alone.
inline constexpr std::string_view kRestoreFolderPrefix = ".restore-";
inline constexpr std::string_view kRestoreMarker = ".restore-marker";

// Writes the checked archive into a sibling folder of `vault_dir` (every
// object's digest checked again as it is copied, the header last, synced),
// then swaps: the vault there (its header, or the files of one) is renamed to
// a free sibling "replaced-<date_stamp>[-n]" (refused unless
// `replace_existing`), the sibling to `vault_dir`, and the marker goes. Any
// failure before the swap removes the sibling and leaves `vault_dir` as it
// was; `stop` is asked between chunks and ends the restore with `locked`.
// At every instant a crash leaves what repair_interrupted_restore puts right.
std::expected<Restored, RestoreFailure> restore_checked(const RestoreSource& source,
                                                        const std::filesystem::path& vault_dir,
                                                        bool replace_existing,
                                                        std::string_view date_stamp,
                                                        const StopCheck& stop = {});

// open_restore then restore_checked.
std::expected<Restored, RestoreFailure> restore_backup(const std::filesystem::path& backup,
                                                       std::span<const std::uint8_t> passphrase,
                                                       const std::filesystem::path& vault_dir,
                                                       bool replace_existing,
                                                       std::string_view date_stamp,
                                                       const StopCheck& stop = {});

// What start-up found of a restore that a crash or a kill interrupted.
enum class RestoreRepair {
  none,
  kept,      // it never finished: the vault is as it was before it (put back if it had moved)
  finished,  // the restored vault was already in place; only the leftovers went
};
// Run before the vault is opened: puts a set-aside vault back into a
// `vault_dir` without a header, removes unfinished restore folders, and the
// marker of one that finished. A restore still running in another process
// (its folder flocked) is left alone.
std::expected<RestoreRepair, VaultError> repair_interrupted_restore(
    const std::filesystem::path& vault_dir);

// Deletes the folder a restore set the previous vault aside in (Restored::set_aside).
// Anything else (not a "replaced-" sibling of `vault_dir`, a link, no vault in
// it) is not_found and nothing is touched.
std::expected<void, VaultError> remove_set_aside(const std::filesystem::path& vault_dir,
                                                 const std::filesystem::path& aside);

}  // namespace wf::vault
