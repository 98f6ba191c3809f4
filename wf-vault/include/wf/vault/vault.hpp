// The open vault and, while unlocked, its session; the store operations that
// keep records and the index in their fixed write order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wf/crypto/keys.hpp"
#include "wf/crypto/secret.hpp"
#include "wf/vault/error.hpp"
#include "wf/vault/header.hpp"
#include "wf/vault/id.hpp"
#include "wf/vault/index.hpp"
#include "wf/vault/record.hpp"
#include "wf/vault/stop.hpp"

namespace wf::vault {

struct Session {
  VaultIndex index;
  crypto::KeySet keys;  // wipes itself
  std::int64_t unlocked_at = 0;
  std::int64_t last_activity = 0;
};

struct Vault {
  std::filesystem::path dir;
  VaultHeader header;
  std::optional<Session> session;
  std::uint32_t failed_attempts = 0;
  std::int64_t lockout_deadline = 0;  // ms since the epoch; 0: none

  bool unlocked() const noexcept { return session.has_value(); }
  // Ends the session; the keys and every secret in it are wiped by their owners.
  void end_session() noexcept { session.reset(); }
};

// ---- Lifecycle ----

// No regular vault.json: no_vault; header errors as read_header says.
std::expected<Vault, VaultError> open_vault(const std::filesystem::path& dir);
// Derives the KEK, unwraps wrapped_mvk (any failure: wrong_password), verifies kdf_check
// (mismatch: corrupted). The password is not wiped here; the caller owns it.
std::expected<crypto::Key, VaultError> unwrap_attempt(const VaultHeader& h,
                                                      std::span<const std::uint8_t> password);
// The key set of the vault whose header this is, from its master vault key.
std::expected<crypto::KeySet, VaultError> header_key_set(const VaultHeader& h,
                                                         const crypto::Key& mvk);
// Counts failures and sets the lock-out; on success derives keys, loads the index and
// installs the session (unlocked at = last activity = now).
std::expected<void, VaultError> finish_unlock(Vault& v,
                                              std::expected<crypto::Key, VaultError> outcome,
                                              std::int64_t now);
// Lock-out wait in seconds after `failures` consecutive failures (0 for 1..5).
std::uint64_t lockout_wait_secs(std::uint32_t failures) noexcept;
// The longest step of the lock-out table.
inline constexpr std::uint64_t kMaxLockoutSecs = 300;
// Milliseconds left of the lock-out (0: none). A deadline further ahead than the
// longest step can only come from a wall clock set back; it is moved to end that
// step from now, so fixing the clock never locks the user out for longer.
std::uint64_t lockout_remaining_ms(Vault& v, std::int64_t now) noexcept;
// Whether `dir` holds a header: vault.json, a regular file or a link to one.
bool header_exists(const std::filesystem::path& dir);
// What an earlier vault left in `dir` besides its header (index.wfi, and any
// entry in records/, blobs/ or blobkeys/), and anything other than a header
// where the header goes: names for a message, empty when none.
std::vector<std::string> leftover_vault_files(const std::filesystem::path& dir);

struct NewKeyCosts {
  std::uint32_t m_cost_kib;
  std::uint32_t t_cost;
};
// Creation steps after calibration: exists check (a header, or leftovers of an
// earlier vault: vault_exists), layout, password rule, keys, index
// first, header last. Returns the unlocked vault.
std::expected<Vault, VaultError> create_vault(const std::filesystem::path& dir,
                                              std::span<const std::uint8_t> password,
                                              NewKeyCosts costs, std::int64_t now);
// The header a password change writes, worked out on a copy without touching
// the vault or the disk (both key derivations run here): the old password is
// checked (wrong_password), then the new one's rule (weak_master_password); a
// stop asked between the derivations answers locked. New salt and costs, no
// biometric wrap, every other member kept.
std::expected<VaultHeader, VaultError> password_changed_header(
    const VaultHeader& h, std::span<const std::uint8_t> old_password,
    std::span<const std::uint8_t> new_password, NewKeyCosts costs, const StopCheck& stop = {});
// Writes `next` as the vault's header; on success v.header is replaced, on failure
// nothing changes.
std::expected<void, VaultError> replace_header(Vault& v, VaultHeader next);
// Whether two headers would be written alike.
bool same_header(const VaultHeader& a, const VaultHeader& b);

// Re-wraps the master vault key under a new password; on success v.header is replaced.
// A wrong old password is wrong_password.
std::expected<void, VaultError> change_password(Vault& v,
                                                std::span<const std::uint8_t> old_password,
                                                std::span<const std::uint8_t> new_password,
                                                NewKeyCosts costs);

// A copy of the header that opens with `passphrase` instead of the master
// password: the master password is checked first (wrong_password), the
// passphrase must be at least 12 bytes (weak_master_password) and the costs
// within the accepted ranges (crypto); new salt, no biometric wrap, every other
// member kept. Answers it with the vault's key set.
struct ResealedHeader {
  VaultHeader header;
  crypto::KeySet keys;
};
inline constexpr std::size_t kMinBackupPassphraseBytes = 12;
std::expected<ResealedHeader, VaultError> reseal_header(
    const VaultHeader& h, std::span<const std::uint8_t> master_password,
    std::span<const std::uint8_t> passphrase, NewKeyCosts costs);

// ---- Biometric unlock: a second wrap of the master vault key ----

// The header enroll_biometric writes, worked out on a copy: the master password
// is verified as unlocking does (same errors), and bio_wrapped_mvk seals the master
// vault key under the key derived from `bio_key`. Writes nothing.
std::expected<VaultHeader, VaultError> biometric_enrolled_header(
    const VaultHeader& h, std::span<const std::uint8_t> password, const crypto::Key& bio_key);
// The same without the password's check, for a master vault key already
// unwrapped (a master-password unlock re-arming a key kept in memory only).
std::expected<VaultHeader, VaultError> biometric_rewrapped_header(const VaultHeader& h,
                                                                  const crypto::Key& mvk,
                                                                  const crypto::Key& bio_key);
// Verifies the master password as unlocking does (same errors), then writes a
// header whose bio_wrapped_mvk seals the master vault key under the key derived
// from `bio_key`; on success v.header is replaced, on failure nothing changes.
std::expected<void, VaultError> enroll_biometric(Vault& v, std::span<const std::uint8_t> password,
                                                 const crypto::Key& bio_key);
// Writes the header without bio_wrapped_mvk; on success v.header is replaced.
std::expected<void, VaultError> remove_biometric(Vault& v);
// The master vault key from bio_wrapped_mvk. A header without the wrap, a key that
// does not open it, or a key that does not match kdf_check: wrong_password (the
// wrong key); header faults as check_header says.
std::expected<crypto::Key, VaultError> unwrap_biometric(const VaultHeader& h,
                                                        const crypto::Key& bio_key);

// ---- Store operations (need the session, else locked) ----

// Looks the id up in the index first (not_found), then reads the record.
std::expected<ItemSecret, VaultError> read_record(const Vault& v, const Id& id);
std::expected<void, VaultError> write_record(const Vault& v, const ItemSecret& s);
std::expected<void, VaultError> save_index(const Vault& v);
// After the record was written: reuse tag from the record, replace-or-append, bump, save.
std::expected<void, VaultError> put_item_entry(Vault& v, IndexEntry entry, const ItemSecret& record,
                                               std::int64_t now);
// New items whose records were written (records[i] belongs to entries[i]):
// reuse tags from the records, appended in order, one bump and one index save
// for all of them. On failure none of them is in the index.
std::expected<void, VaultError> add_item_entries(Vault& v, std::vector<IndexEntry> entries,
                                                 std::span<const ItemSecret> records,
                                                 std::int64_t now);
// Remove the entry, bump, save, then remove the record file.
std::expected<void, VaultError> remove_item_entry(Vault& v, const Id& id, std::int64_t now);
std::expected<void, VaultError> mark_used(Vault& v, const Id& id, std::int64_t now);
// Answers the new favourite state.
std::expected<bool, VaultError> toggle_favorite(Vault& v, const Id& id, std::int64_t now);
std::expected<void, VaultError> add_folder(Vault& v, Folder folder, std::int64_t now);
// Appends the folders in order with one bump and one index save; on failure
// none of them is in the index.
std::expected<void, VaultError> add_folders(Vault& v, std::vector<Folder> folders,
                                            std::int64_t now);
std::expected<void, VaultError> rename_folder(Vault& v, const Id& id, std::string name,
                                              std::int64_t now);
// Re-homes sub-folders and items to the removed folder's parent.
std::expected<void, VaultError> remove_folder(Vault& v, const Id& id, std::int64_t now);

// File entries. Put replaces the entry with the same id where it stands, or
// appends it; the lower-cased name is refreshed. Each bumps and saves.
std::expected<void, VaultError> put_file_entry(Vault& v, FileEntry entry, std::int64_t now);
// Removes the entry (not_found if absent) and answers it.
std::expected<FileEntry, VaultError> take_file_entry(Vault& v, const Id& id, std::int64_t now);
// Adds the file to the item's record (once) and sets the item's attachment count.
std::expected<void, VaultError> attach_file(Vault& v, const Id& item, const Id& file,
                                            std::int64_t now);
// Removes every mention of the file from the item's record. A record that
// cannot be read (the item is gone) is left alone and counts as success.
std::expected<void, VaultError> detach_file(Vault& v, const Id& item, const Id& file,
                                            std::int64_t now);

// The keyed reuse tag of a password value: 32 lowercase hex characters.
std::string reuse_tag(const crypto::Key& reuse_key, std::string_view password);

}  // namespace wf::vault
