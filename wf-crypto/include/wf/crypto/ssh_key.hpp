// SSH private keys as users keep them: OpenSSH's own format (plain or
// passphrase-encrypted with bcrypt-pbkdf) and PEM (traditional RSA/EC, PKCS#8,
// encrypted PKCS#8). A parsed key answers its public blob and signs the way an
// ssh-agent does.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wf::crypto::ssh {

// Why a key could not be read or used. None carries key material.
enum class KeyError {
  not_a_key,             // no PEM armour this reader knows
  malformed,             // the armour or the structure inside is broken
  unsupported_cipher,    // an encryption this reader does not implement
  unsupported_kdf,       // a key derivation other than bcrypt
  unsupported_key_type,  // not Ed25519, ECDSA P-256/384/521 or RSA
  weak_key,              // an RSA modulus under 1024 bits
  several_keys,          // a file holding more than one key
  passphrase_needed,     // encrypted, and no passphrase was given
  wrong_passphrase,      // the passphrase does not open the key
  key_mismatch,          // the public part does not belong to the private part
  library_failure,       // OpenSSL failed (out of memory)
};

std::string_view to_string(KeyError e) noexcept;

// Flags of an agent sign request choosing an RSA signature's hash.
inline constexpr std::uint32_t kSignRsaSha256 = 2;
inline constexpr std::uint32_t kSignRsaSha512 = 4;

// The most bcrypt rounds a key file may ask for: far above ssh-keygen's default
// of 16, and a bound on the work a hostile file can cause.
inline constexpr std::uint32_t kMaxBcryptRounds = 16384;

class PrivateKey {
 public:
  // Reads the armoured text. The passphrase is used only when the key is
  // encrypted; a file asking for more than max_rounds is malformed.
  static std::expected<PrivateKey, KeyError> parse(std::string_view text,
                                                   std::span<const std::uint8_t> passphrase,
                                                   std::uint32_t max_rounds = kMaxBcryptRounds);

  PrivateKey(PrivateKey&&) noexcept;
  PrivateKey& operator=(PrivateKey&&) noexcept;
  ~PrivateKey();

  // The public key in SSH wire form (as in authorized_keys, before base64).
  const std::vector<std::uint8_t>& public_blob() const noexcept;
  // The comment kept with an OpenSSH key; empty for PEM.
  const std::string& comment() const noexcept;
  // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
  std::string_view type_name() const noexcept;
  // The signature blob of an agent's sign answer: the algorithm name and the
  // signature, in SSH wire form.
  std::expected<std::vector<std::uint8_t>, KeyError> sign(std::span<const std::uint8_t> data,
                                                          std::uint32_t flags) const;

  struct Impl;  // defined with the readers

 private:
  explicit PrivateKey(std::unique_ptr<Impl> impl) noexcept;
  std::unique_ptr<Impl> impl_;
};

}  // namespace wf::crypto::ssh
