// SHA-1/256/512 and HMAC over them (OpenSSL). The one-shot functions cannot
// fail; the streaming digest reports a library failure as a value.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "wf/crypto/error.hpp"

namespace wf::crypto {

std::array<std::uint8_t, 20> sha1(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 64> sha512(std::span<const std::uint8_t> data);

std::array<std::uint8_t, 20> hmac_sha1(std::span<const std::uint8_t> key,
                                       std::span<const std::uint8_t> data);
std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> data);
std::array<std::uint8_t, 64> hmac_sha512(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> data);

// Streaming SHA-256 for file contents. finish() returns the digest and starts over,
// so one object can hash several inputs in turn; a library failure anywhere in an
// input is reported by its finish(). The internal state is wiped on
// destruction. A moved-from object must not be used again.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  void update(std::span<const std::uint8_t> data);
  std::expected<std::array<std::uint8_t, 32>, CryptoError> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace wf::crypto
