// The sealed-file envelope shared by records, the index, key records and the
// backup manifest: 32-byte authenticated header, padded plaintext, XChaCha20-Poly1305.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "wf/crypto/secret.hpp"
#include "wf/vault/error.hpp"

namespace wf::vault {

enum class SealedKind : std::uint8_t { record = 0, index = 1, key_record = 2, manifest = 3 };

inline constexpr std::size_t kSealedHeaderBytes = 32;
inline constexpr std::size_t kMaxSealedPlaintext = 67108863;

std::size_t padded_length(std::size_t plaintext_len);
std::expected<std::vector<std::uint8_t>, VaultError> seal(SealedKind kind, const crypto::Key& key,
                                                          std::span<const std::uint8_t> plaintext);
// Checks in order: size, magic, version, kind byte, reserved, tag, padding.
std::expected<crypto::SecretBytes, VaultError> open_sealed(SealedKind kind, const crypto::Key& key,
                                                           std::span<const std::uint8_t> file);

}  // namespace wf::vault
