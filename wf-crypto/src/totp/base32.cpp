// Base32 (RFC 4648 alphabet) as authenticator apps write it: either case, with
// padding, spaces and dashes between groups tolerated.
#include <cstdint>

#include "wf/crypto/totp.hpp"

namespace wf::crypto {

std::expected<SecretBytes, TotpError> base32_decode(std::string_view text) {
  SecretBytes out;
  out.reserve(text.size() * 5 / 8 + 1);
  std::uint32_t acc = 0;  // never more than 12 live bits
  unsigned bits = 0;
  for (const char c : text) {
    std::uint32_t v = 0;
    if (c >= 'A' && c <= 'Z') {
      v = static_cast<std::uint32_t>(c - 'A');
    } else if (c >= 'a' && c <= 'z') {
      v = static_cast<std::uint32_t>(c - 'a');
    } else if (c >= '2' && c <= '7') {
      v = static_cast<std::uint32_t>(c - '2' + 26);
    } else if (c == '-' || c == '=' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      continue;
    } else {
      acc = 0;
      return std::unexpected(TotpError{});
    }
    acc = ((acc << 5) | v) & 0xfffu;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  // A text that does not end on a byte boundary must pad with zero bits; anything
  // else is a mistyped secret, not a shorter one.
  const bool clean_tail = (acc & ((1u << bits) - 1u)) == 0;
  wipe(&acc, sizeof acc);
  if (!clean_tail) return std::unexpected(TotpError{});
  return out;
}

}  // namespace wf::crypto
