// Helpers for the store tests: fixed identifiers, an unlocked vault without
// key derivation, and an independent opener for sealed files (libsodium).
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "wf/crypto/keys.hpp"
#include "wf/crypto/rng.hpp"
#include "wf/vault/vault.hpp"

namespace wf::vault::testing {

inline Id id_of(std::uint8_t b) {
  Id x;
  x.bytes.fill(b);
  return x;
}

inline std::string hex_of(std::uint8_t b) {
  return id_of(b).hex();
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A vault with a session whose keys come from a random master key, and an
// empty index saved to disk; no password derivation involved.
inline Vault unlocked_vault(const std::filesystem::path& dir, std::int64_t now = 1000) {
  Vault v;
  v.dir = dir;
  auto mvk = crypto::random_key();
  EXPECT_TRUE(mvk.has_value());
  auto keys = crypto::derive_key_set(*mvk, id_of(0x5a).bytes);
  EXPECT_TRUE(keys.has_value());
  VaultIndex index;
  index.updated_at = now;
  v.session.emplace(Session{std::move(index), std::move(*keys), now, now});
  EXPECT_TRUE(save_index(v).has_value());
  return v;
}

// Opens a sealed file of the given kind byte without the code under test.
inline std::optional<std::string> open_independently(const std::vector<std::uint8_t>& file,
                                                     const char* magic, std::uint8_t kind_byte,
                                                     const crypto::Key& key) {
  if (sodium_init() < 0 || file.size() < 48) return std::nullopt;
  if (std::string(file.begin(), file.begin() + 4) != magic || file[4] != 1 ||
      file[5] != kind_byte || file[6] != 0 || file[7] != 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> plain(file.size() - 32 - crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long plain_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_len, nullptr,
                                                 file.data() + 32, file.size() - 32, file.data(),
                                                 32, file.data() + 8, key.data()) != 0) {
    return std::nullopt;
  }
  plain.resize(plain_len);
  while (!plain.empty() && plain.back() == 0) plain.pop_back();
  if (plain.empty() || plain.back() != 0x80) return std::nullopt;
  plain.pop_back();
  return std::string(plain.begin(), plain.end());
}

}  // namespace wf::vault::testing
