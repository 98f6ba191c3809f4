// Time-based one-time codes (RFC 6238 over HMAC with RFC 4226 truncation) and
// the parsing of the setup text a service shows: an otpauth:// link or a bare
// Base32 secret. Nothing here is stored; the setup is rebuilt from the text on
// every use.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "wf/crypto/secret.hpp"

namespace wf::crypto {

enum class TotpAlgorithm { sha1, sha256, sha512 };
// "SHA1", "SHA256" or "SHA512".
std::string_view to_string(TotpAlgorithm a) noexcept;

// A parsed authenticator setup. The secret wipes itself.
struct TotpSetup {
  SecretBytes secret;
  std::optional<std::string> issuer;
  std::optional<std::string> account;
  TotpAlgorithm algorithm = TotpAlgorithm::sha1;
  std::uint32_t digits = 6;   // 6..10 after parsing
  std::uint64_t period = 30;  // seconds, 5..300 after parsing
};

// Every parse or generation failure is the same one to callers: the text is not
// a usable authenticator setup.
struct TotpError {
  bool operator==(const TotpError&) const = default;
};

// RFC 4648 Base32, letters in either case; "-", "=", space, tab, CR and LF are
// skipped anywhere; left-over bits must be zero. May answer no bytes.
std::expected<SecretBytes, TotpError> base32_decode(std::string_view text);

// A setup link ("otpauth://totp/...") or a bare Base32 secret, trimmed first.
std::expected<TotpSetup, TotpError> parse_totp_setup(std::string_view text);

// The code for Unix time t (whole seconds): exactly `digits` decimal digits.
// Fails when 10^digits does not fit 32 bits or the period is zero.
std::expected<SecretString, TotpError> generate_totp(const TotpSetup& setup, std::uint64_t t);

// Seconds until the code for t changes: period - (t mod period), from period down to 1.
std::uint64_t totp_seconds_remaining(const TotpSetup& setup, std::uint64_t t) noexcept;

}  // namespace wf::crypto
