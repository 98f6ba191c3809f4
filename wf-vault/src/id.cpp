/*
 * Converts identifiers to and from hex text and draws new ones from random bytes; bad text or a
 * failed draw yields an error, not an Id.
 */
#include "wf/vault/id.hpp"

#include "wf/crypto/rng.hpp"

namespace wf::vault {

std::string Id::hex() const {
  return to_hex(bytes);
}

std::expected<Id, VaultError> parse_id(std::string_view text) {
  Id id;
  if (!crypto::from_hex_into(id.bytes, text)) {
    return std::unexpected(VaultError::Kind::bad_identifier);
  }
  return id;
}

std::expected<Id, crypto::CryptoError> new_id() {
  Id id;
  if (auto r = crypto::random_bytes(id.bytes); !r) return std::unexpected(r.error());
  return id;
}

}  // namespace wf::vault
