// XChaCha20-Poly1305 authenticated encryption (byte-identical to libsodium's
// crypto_aead_xchacha20poly1305_ietf). Sealed output is ciphertext || 16-byte tag.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "wf/crypto/error.hpp"
#include "wf/crypto/secret.hpp"

namespace wf::crypto {

inline constexpr std::size_t kKeyBytes = 32, kNonceBytes = 24, kTagBytes = 16,
                             kMaxPlaintext = 67108864;

using Nonce = std::array<std::uint8_t, kNonceBytes>;

// 24 bytes from the system random source.
std::expected<Nonce, CryptoError> random_nonce();

// Returns ciphertext || tag. A plaintext above kMaxPlaintext is refused as too_large.
std::expected<std::vector<std::uint8_t>, CryptoError> aead_seal(
    const Key& key, const Nonce& nonce, std::span<const std::uint8_t> plaintext,
    std::span<const std::uint8_t> ad);

// Seals into the first plaintext.size() + kTagBytes bytes of `out` (used for chunked
// files). `out` may begin at plaintext.data() (sealing in place); any other overlap is
// not allowed. A buffer shorter than that, or a plaintext above kMaxPlaintext, is
// refused as too_large and nothing is written.
std::expected<void, CryptoError> aead_seal_into(const Key& key, const Nonce& nonce,
                                                std::span<const std::uint8_t> plaintext,
                                                std::span<const std::uint8_t> ad,
                                                std::span<std::uint8_t> out);

// Opens ciphertext || tag. Input shorter than a tag or with a wrong tag is an
// authentication failure and no plaintext is released; input above
// kMaxPlaintext + kTagBytes is too_large.
std::expected<SecretBytes, CryptoError> aead_open(const Key& key, const Nonce& nonce,
                                                  std::span<const std::uint8_t> sealed,
                                                  std::span<const std::uint8_t> ad);

// Opens ciphertext || tag into the first sealed.size() - kTagBytes bytes of `out`,
// which may begin at sealed.data() (opening in place; used for chunked files).
// On an authentication failure those bytes are wiped and nothing is released.
std::expected<void, CryptoError> aead_open_into(const Key& key, const Nonce& nonce,
                                                std::span<const std::uint8_t> sealed,
                                                std::span<const std::uint8_t> ad,
                                                std::span<std::uint8_t> out);

}  // namespace wf::crypto
