// RFC 6238 codes: HMAC over the big-endian time step, RFC 4226 dynamic truncation.
#include <array>
#include <cstdint>
#include <span>

#include "wf/crypto/hash.hpp"
#include "wf/crypto/totp.hpp"

namespace wf::crypto {

std::string_view to_string(TotpAlgorithm a) noexcept {
  switch (a) {
    case TotpAlgorithm::sha1:
      return "SHA1";
    case TotpAlgorithm::sha256:
      return "SHA256";
    case TotpAlgorithm::sha512:
      return "SHA512";
  }
  return "SHA1";
}

namespace {

// Truncates the MAC and wipes it.
template <std::size_t N>
std::uint32_t truncate(std::array<std::uint8_t, N>& mac) noexcept {
  // The offset is 0 to 15, so the four bytes read end at index 18 at most, inside even the 20-byte
  // SHA-1 MAC.
  const std::size_t offset = mac[N - 1] & 0x0Fu;
  // Masking the top bit leaves a 31-bit value.
  const std::uint32_t value = (static_cast<std::uint32_t>(mac[offset] & 0x7Fu) << 24) |
                              (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                              (static_cast<std::uint32_t>(mac[offset + 2]) << 8) |
                              static_cast<std::uint32_t>(mac[offset + 3]);
  wipe(mac.data(), mac.size());
  return value;
}

}  // namespace

std::expected<SecretString, TotpError> generate_totp(const TotpSetup& setup, std::uint64_t t) {
  if (setup.period == 0 || setup.digits == 0) return std::unexpected(TotpError{});
  std::uint32_t modulus = 1;
  for (std::uint32_t i = 0; i < setup.digits; ++i) {
    // Testing before the multiplication keeps modulus from wrapping. Six digits give 1000000.
    if (modulus > UINT32_MAX / 10) return std::unexpected(TotpError{});
    modulus *= 10;
  }

  // Whole periods since time zero: t = 59 with a period of 30 gives step 1. The loop below fills
  // the counter from its last byte, so the result is big-endian on any host.
  std::uint64_t step = t / setup.period;
  std::array<std::uint8_t, 8> counter{};
  for (std::size_t i = 8; i-- > 0;) {
    counter[i] = static_cast<std::uint8_t>(step & 0xFFu);
    step >>= 8;
  }
  std::uint32_t value = 0;
  switch (setup.algorithm) {
    case TotpAlgorithm::sha1: {
      auto mac = hmac_sha1(setup.secret, counter);
      value = truncate(mac);
      break;
    }
    case TotpAlgorithm::sha256: {
      auto mac = hmac_sha256(setup.secret, counter);
      value = truncate(mac);
      break;
    }
    case TotpAlgorithm::sha512: {
      auto mac = hmac_sha512(setup.secret, counter);
      value = truncate(mac);
      break;
    }
  }
  value %= modulus;

  std::string code(setup.digits, '0');
  // The string starts as all zeros and is filled from the right, so leading zeros survive: 1234
  // with six digits becomes "001234".
  for (std::size_t i = code.size(); i-- > 0 && value != 0;) {
    code[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  SecretString out(std::string_view{code});
  // Must follow the construction of out, which reads this buffer.
  wipe(code.data(), code.size());
  return out;
}

// Ranges from 1 to the full period: with a period of 30, t = 59 gives 1 and t = 60 gives 30. A
// zero period returns 0 instead of dividing by it.
std::uint64_t totp_seconds_remaining(const TotpSetup& setup, std::uint64_t t) noexcept {
  if (setup.period == 0) return 0;
  return setup.period - t % setup.period;
}

}  // namespace wf::crypto
