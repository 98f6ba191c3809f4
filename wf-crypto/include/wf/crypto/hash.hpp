// SHA-1/256/512 and HMAC over them (OpenSSL). Allocation failure inside the
// library is treated like any other out-of-memory condition (std::bad_alloc).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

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
// so one object can hash several inputs in turn. The internal state is wiped on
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
  std::array<std::uint8_t, 32> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace wf::crypto
