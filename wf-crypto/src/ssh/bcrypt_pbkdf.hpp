// bcrypt-pbkdf, the key derivation of OpenSSH's encrypted private keys, and the
// Blowfish key schedule it is built on. Exposed for tests.
#pragma once

#include <cstdint>
#include <span>

namespace wf::crypto::ssh {

// Blowfish with the expensive key schedule of bcrypt. The state is wiped on
// destruction: it is derived from the passphrase.
class Blowfish {
 public:
  Blowfish() noexcept;  // the initial subkeys
  Blowfish(const Blowfish&) = delete;
  Blowfish& operator=(const Blowfish&) = delete;
  ~Blowfish();

  // The salted key schedule; with empty data it is Blowfish's own key setup.
  void expand(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key) noexcept;
  void encrypt(std::uint32_t& l, std::uint32_t& r) const noexcept;

 private:
  std::uint32_t p_[18];
  std::uint32_t s_[4][256];
};

// Fills out from the passphrase and salt; false when the arguments are outside
// what the function defines (no rounds, an empty salt, or more than 1024 bytes out).
bool bcrypt_pbkdf(std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t> salt,
                  std::uint32_t rounds, std::span<std::uint8_t> out);

}  // namespace wf::crypto::ssh
