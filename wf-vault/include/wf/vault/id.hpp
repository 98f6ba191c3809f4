// Identifiers (16 random bytes, 32 lowercase hex characters in text) and hex helpers.
#pragma once

#include "wf/crypto/text.hpp"

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wf/crypto/error.hpp"
#include "wf/vault/error.hpp"

namespace wf::vault {

struct Id {
  std::array<std::uint8_t, 16> bytes{};
  auto operator<=>(const Id&) const = default;
  std::string hex() const;  // 32 lowercase characters
};

// Exactly 32 hexadecimal digits, either case; otherwise bad_identifier.
std::expected<Id, VaultError> parse_id(std::string_view text);
// 16 bytes from the random source.
std::expected<Id, crypto::CryptoError> new_id();

using crypto::from_hex;
using crypto::to_hex;

}  // namespace wf::vault
