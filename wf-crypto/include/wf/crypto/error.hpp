#pragma once

#include <string_view>

namespace wf::crypto {

// Failures of the cryptographic core. They carry no secret detail.
enum class CryptoError {
  authentication,      // tag mismatch, or input shorter than a tag
  wrong_key_length,    // an unwrapped key is not 32 bytes
  invalid_kdf_params,  // cost parameters or salt outside the accepted ranges
  too_large,           // input above the per-call limit
  random_failure,      // the system random source failed
  kdf_failure,         // Argon2id failed internally
  out_of_memory,       // no locked memory for keys
  library_failure,     // OpenSSL failed (out of memory, or a missing algorithm)
};

std::string_view to_string(CryptoError e) noexcept;

}  // namespace wf::crypto
