// Key hierarchy: wrapping of the master vault key, per-purpose subkeys (HKDF-SHA-256),
// the header check value and keyed tags.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>

#include "wf/crypto/aead.hpp"
#include "wf/crypto/error.hpp"
#include "wf/crypto/secret.hpp"

namespace wf::crypto {

// A sealed 32-byte key: ciphertext is the key followed by its 16-byte tag.
struct WrappedKey {
  Nonce nonce;
  std::array<std::uint8_t, 48> ciphertext;
};

inline constexpr std::string_view kLabelIndex = "wf:v1:index", kLabelRecord = "wf:v1:record",
                                  kLabelFileWrap = "wf:v1:filewrap", kLabelBackup = "wf:v1:backup",
                                  kLabelKdfCheck = "wf:v1:kdfcheck",
                                  kLabelBioWrap = "wf:v1:biowrap",
                                  kLabelReuseTag = "wf:v1:reusetag";

// The working keys of an unlocked vault, in one block of memory that is locked
// (never swapped out), left out of core dumps and fenced by guard pages; the
// block is wiped when it is freed. A default-made or moved-from set holds no
// keys and must not be asked for one.
class KeySet {
 public:
  KeySet() noexcept = default;
  // A set of zero keys; out_of_memory when no such block can be had.
  static std::expected<KeySet, CryptoError> allocate();
  KeySet(KeySet&& o) noexcept : keys_(std::exchange(o.keys_, nullptr)) {}
  KeySet& operator=(KeySet&& o) noexcept;
  KeySet(const KeySet&) = delete;
  KeySet& operator=(const KeySet&) = delete;
  ~KeySet();

  Key& index() noexcept { return keys_->index; }
  Key& record() noexcept { return keys_->record; }
  Key& filewrap() noexcept { return keys_->filewrap; }
  Key& backup() noexcept { return keys_->backup; }
  Key& reuse() noexcept { return keys_->reuse; }
  const Key& index() const noexcept { return keys_->index; }
  const Key& record() const noexcept { return keys_->record; }
  const Key& filewrap() const noexcept { return keys_->filewrap; }
  const Key& backup() const noexcept { return keys_->backup; }
  const Key& reuse() const noexcept { return keys_->reuse; }

 private:
  struct Keys {
    Key index, record, filewrap, backup, reuse;
  };
  explicit KeySet(Keys* keys) noexcept : keys_(keys) {}
  void release() noexcept;
  Keys* keys_ = nullptr;
};

// Seals `key` under `kek` with a fresh random nonce.
std::expected<WrappedKey, CryptoError> wrap_key(const Key& kek, const Key& key,
                                                std::span<const std::uint8_t> ad);

// Opens a wrapped key; a wrong kek, nonce, ciphertext or ad is an authentication failure.
std::expected<Key, CryptoError> unwrap_key(const Key& kek, const WrappedKey& w,
                                           std::span<const std::uint8_t> ad);

// HKDF-SHA-256 (RFC 5869) with info = label, producing only the first 32-byte block.
Key derive_subkey(std::span<const std::uint8_t> input_key, std::span<const std::uint8_t> salt,
                  std::string_view label);

// The five working keys for a master vault key and vault identifier.
std::expected<KeySet, CryptoError> derive_key_set(const Key& mvk,
                                                  std::span<const std::uint8_t> vault_id);

// The header check value that ties a master vault key to its vault.
Key check_value(const Key& mvk, std::span<const std::uint8_t> vault_id);

// Compares the check value with `stored` in constant time.
bool verify_check_value(const Key& mvk, std::span<const std::uint8_t> vault_id,
                        std::span<const std::uint8_t, 32> stored);

// First 16 bytes of HMAC-SHA-256(key, data).
std::array<std::uint8_t, 16> tag(const Key& key, std::span<const std::uint8_t> data);

}  // namespace wf::crypto
