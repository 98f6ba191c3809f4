// The system random source. Every key, nonce, salt and identifier comes from here.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "wf/crypto/error.hpp"
#include "wf/crypto/secret.hpp"

namespace wf::crypto {

// Fills `out` from getentropy, at most 32 bytes per request. On failure `out` is
// wiped so no partial randomness is ever used.
std::expected<void, CryptoError> random_bytes(std::span<std::uint8_t> out);

// A fresh 32-byte key.
std::expected<Key, CryptoError> random_key();

}  // namespace wf::crypto
