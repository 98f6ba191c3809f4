/*
 * Derives and protects the keys that hang off one master key. derive_subkey turns a key, a salt
 * and a label into a new key; derive_key_set and check_value build on it with the vault id as
 * salt. KeySet owns one guarded libsodium allocation for the derived keys, from allocate through
 * moves to release. wrap_key and unwrap_key seal one key under another, and both must be given the
 * same associated data.
 */
#include "wf/crypto/keys.hpp"

#include <sodium.h>

#include <cstring>
#include <new>
#include <vector>

#include "wf/crypto/hash.hpp"

namespace wf::crypto {

std::expected<WrappedKey, CryptoError> wrap_key(const Key& kek, const Key& key,
                                                std::span<const std::uint8_t> ad) {
  WrappedKey w{};
  auto nonce = random_nonce();
  if (!nonce) return std::unexpected(nonce.error());
  // The nonce is kept beside the ciphertext because unwrap_key needs the same one to open it.
  w.nonce = *nonce;
  if (auto r = aead_seal_into(kek, w.nonce, key.span(), ad, w.ciphertext); !r) {
    return std::unexpected(r.error());
  }
  return w;
}

std::expected<Key, CryptoError> unwrap_key(const Key& kek, const WrappedKey& w,
                                           std::span<const std::uint8_t> ad) {
  auto plain = aead_open(kek, w.nonce, w.ciphertext, ad);
  if (!plain) return std::unexpected(plain.error());
  // SecretBytes wipes itself when it goes out of scope, whatever the length.
  if (plain->size() != Key::size()) return std::unexpected(CryptoError::wrong_key_length);
  return Key(std::span<const std::uint8_t, 32>(plain->data(), 32));
}

Key derive_subkey(std::span<const std::uint8_t> input_key, std::span<const std::uint8_t> salt,
                  std::string_view label) {
  auto prk = hmac_sha256(salt, input_key);
  std::vector<std::uint8_t> info(label.begin(), label.end());
  // These steps are HKDF-SHA256 cut to one block: the salt keys the extract step, and 0x01 is the
  // counter of the first and only 32-byte block.
  info.push_back(0x01);
  auto okm = hmac_sha256(prk, info);
  Key out(okm);
  wipe(prk.data(), prk.size());
  wipe(okm.data(), okm.size());
  return out;
}

std::expected<KeySet, CryptoError> KeySet::allocate() {
  // sodium_malloc needs the page size that sodium_init finds.
  static const bool ready = sodium_init() >= 0;
  if (!ready) return std::unexpected(CryptoError::out_of_memory);
  // Locks the pages (failing that, they are still guarded and left out of dumps)
  // and excludes them from core dumps.
  void* block = sodium_malloc(sizeof(Keys));
  if (block == nullptr) return std::unexpected(CryptoError::out_of_memory);
  // sodium_malloc does not zero its memory, so Keys has to be constructed in place before any key
  // is assigned.
  return KeySet(new (block) Keys());
}

KeySet& KeySet::operator=(KeySet&& o) noexcept {
  if (this != &o) {
    // The old block goes first; the exchange then leaves o null, so its destructor has nothing to
    // free.
    release();
    keys_ = std::exchange(o.keys_, nullptr);
  }
  return *this;
}

KeySet::~KeySet() {
  release();
}

void KeySet::release() noexcept {
  if (keys_ == nullptr) return;
  keys_->~Keys();
  sodium_free(keys_);  // wipes the whole block before unlocking and unmapping it
  keys_ = nullptr;
}

std::expected<KeySet, CryptoError> derive_key_set(const Key& mvk,
                                                  std::span<const std::uint8_t> vault_id) {
  auto set = KeySet::allocate();
  if (!set) return set;
  // Each subkey is made on the stack, copied in and wiped there.
  set->index() = derive_subkey(mvk.span(), vault_id, kLabelIndex);
  set->record() = derive_subkey(mvk.span(), vault_id, kLabelRecord);
  set->filewrap() = derive_subkey(mvk.span(), vault_id, kLabelFileWrap);
  set->backup() = derive_subkey(mvk.span(), vault_id, kLabelBackup);
  set->reuse() = derive_subkey(mvk.span(), vault_id, kLabelReuseTag);
  return set;
}

Key check_value(const Key& mvk, std::span<const std::uint8_t> vault_id) {
  return derive_subkey(mvk.span(), vault_id, kLabelKdfCheck);
}

bool verify_check_value(const Key& mvk, std::span<const std::uint8_t> vault_id,
                        std::span<const std::uint8_t, 32> stored) {
  // The same master key and vault id give the same check value, so a mismatch means that one of
  // them differs.
  const Key expected = check_value(mvk, vault_id);
  return equal_constant_time(expected.span(), stored);
}

std::array<std::uint8_t, 16> tag(const Key& key, std::span<const std::uint8_t> data) {
  auto mac = hmac_sha256(key.span(), data);
  std::array<std::uint8_t, 16> out{};
  // Keeps the first 16 of the MAC's 32 bytes.
  std::memcpy(out.data(), mac.data(), out.size());
  wipe(mac.data(), mac.size());
  return out;
}

}  // namespace wf::crypto
