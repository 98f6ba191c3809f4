// Key hierarchy: wrapping of the master vault key, per-purpose subkeys (HKDF-SHA-256),
// the header check value and keyed tags.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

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

// The working keys of an unlocked vault. Each Key wipes itself.
struct KeySet {
  Key index, record, filewrap, backup, reuse;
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
