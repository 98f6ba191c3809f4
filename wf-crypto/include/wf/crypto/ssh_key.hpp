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
  too_costly,            // the passphrase's key derivation asks for more work than allowed
  library_failure,       // OpenSSL failed (out of memory)
};

std::string_view to_string(KeyError e) noexcept;

// Flags of an agent sign request choosing an RSA signature's hash.
inline constexpr std::uint32_t kSignRsaSha256 = 2;
inline constexpr std::uint32_t kSignRsaSha512 = 4;

// The most key derivation work a key file's passphrase may ask for. A key opens
// while someone waits (ssh for the agent's answer, the user offering the key),
// on a task thread that nothing can stop, so each bound is the same wait, about
// 4 s of one core of the 2-core build machine, measured as CPU time of parse():
// bcrypt 7.8 ms a round for the 48 to 64 bytes of key and IV the ciphers take,
// PBKDF2 0.49 us an iteration (HMAC-SHA512; SHA-1 with two blocks is as slow),
// scrypt 0.29 us per unit of N * r * p. 512 rounds is 32 times ssh-keygen's
// default and 5 times the -a 100 that guides suggest; OpenSSL writes 2048
// PBKDF2 iterations and scrypt N=16384, r=8, p=1 (131072 units).
struct KdfLimits {
  std::uint32_t bcrypt_rounds = 512;
  std::uint64_t pbkdf_iterations = 8'000'000;  // PBKDF2, and PKCS#5 v1 and PKCS#12 schemes
  std::uint64_t scrypt_work = 13'000'000;      // N * r * p
};
inline constexpr KdfLimits kKdfLimits{};

class PrivateKey {
 public:
  // Reads the armoured text. The passphrase is used only when the key is
  // encrypted; a file asking for more derivation work than the limits allow is
  // refused as too_costly before any of it is done.
  static std::expected<PrivateKey, KeyError> parse(std::string_view text,
                                                   std::span<const std::uint8_t> passphrase,
                                                   const KdfLimits& limits = kKdfLimits);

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
