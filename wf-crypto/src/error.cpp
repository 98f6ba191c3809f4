/*
 * Maps each error code to a fixed English phrase; the returned views point at string literals, so
 * they stay valid for the whole run.
 */
#include "wf/crypto/error.hpp"

namespace wf::crypto {

std::string_view to_string(CryptoError e) noexcept {
  switch (e) {
    case CryptoError::authentication:
      return "authentication failed";
    case CryptoError::wrong_key_length:
      return "wrong key length";
    case CryptoError::invalid_kdf_params:
      return "invalid key-derivation parameters";
    case CryptoError::too_large:
      return "input too large";
    case CryptoError::random_failure:
      return "random source failure";
    case CryptoError::kdf_failure:
      return "key derivation failed";
    case CryptoError::out_of_memory:
      return "no locked memory for keys";
    case CryptoError::library_failure:
      return "cryptographic library failure";
  }
  // Reached only by a value outside the enumerators handled above, so the switch needs no default
  // label.
  return "cryptographic failure";
}

}  // namespace wf::crypto
