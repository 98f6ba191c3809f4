#include "wf/vault/id.hpp"

#include "wf/crypto/rng.hpp"

namespace wf::vault {

std::string Id::hex() const {
  return to_hex(bytes);
}

std::expected<Id, VaultError> parse_id(std::string_view text) {
  if (text.size() != 32) return std::unexpected(VaultError::Kind::bad_identifier);
  Id id;
  for (std::size_t i = 0; i < id.bytes.size(); ++i) {
    const int hi = crypto::hex_digit(text[2 * i]);
    const int lo = crypto::hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::unexpected(VaultError::Kind::bad_identifier);
    id.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return id;
}

std::expected<Id, crypto::CryptoError> new_id() {
  Id id;
  if (auto r = crypto::random_bytes(id.bytes); !r) return std::unexpected(r.error());
  return id;
}

}  // namespace wf::vault
