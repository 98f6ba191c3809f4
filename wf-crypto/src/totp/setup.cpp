// Parsing an authenticator setup: an otpauth://totp/ link or a bare Base32 secret.
#include <cstdint>
#include <limits>
#include <string>

#include "wf/crypto/totp.hpp"

namespace wf::crypto {

namespace {

bool is_unicode_space(std::uint32_t cp) noexcept {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The code point of a well-formed UTF-8 sequence of exactly `len` bytes at p, or
// nothing. Only whitespace matters here, so overlong forms need no special care:
// no whitespace code point is decodable from one that a valid encoder would not emit.
std::optional<std::uint32_t> decode_at(std::string_view s, std::size_t p, std::size_t len) {
  if (p + len > s.size()) return std::nullopt;
  const auto b0 = static_cast<std::uint8_t>(s[p]);
  std::uint32_t cp = 0;
  if (len == 1) return b0 < 0x80 ? std::optional<std::uint32_t>(b0) : std::nullopt;
  if (len == 2 && (b0 & 0xE0) == 0xC0)
    cp = b0 & 0x1Fu;
  else if (len == 3 && (b0 & 0xF0) == 0xE0)
    cp = b0 & 0x0Fu;
  else if (len == 4 && (b0 & 0xF8) == 0xF0)
    cp = b0 & 0x07u;
  else
    return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<std::uint8_t>(s[p + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  return cp;
}

std::size_t sequence_length(std::uint8_t b0) noexcept {
  if (b0 < 0x80) return 1;
  if ((b0 & 0xE0) == 0xC0) return 2;
  if ((b0 & 0xF0) == 0xE0) return 3;
  if ((b0 & 0xF8) == 0xF0) return 4;
  return 0;
}

// Trims Unicode white space (not only ASCII) from both ends: setup texts are
// pasted from web pages that like non-breaking and ideographic spaces.
std::string_view trim(std::string_view s) {
  while (!s.empty()) {
    const std::size_t len = sequence_length(static_cast<std::uint8_t>(s.front()));
    const auto cp = len == 0 ? std::nullopt : decode_at(s, 0, len);
    if (!cp || !is_unicode_space(*cp)) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    const std::size_t len = s.size() - start;
    if (sequence_length(static_cast<std::uint8_t>(s[start])) != len) break;
    const auto cp = decode_at(s, start, len);
    if (!cp || !is_unicode_space(*cp)) break;
    s.remove_suffix(len);
  }
  return s;
}

char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Decimal digits with an optional leading "+", no larger than max.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// The decoded text of a secret member, with no unwiped copy left behind.
SecretString decode_secret_text(std::string_view value) {
  std::string s = percent_decode(value);
  SecretString out(std::string_view{s});
  wipe(s.data(), s.capacity());
  return out;
}

std::expected<SecretBytes, TotpError> decode_secret(std::string_view text) {
  auto bytes = base32_decode(text);
  if (!bytes || bytes->empty()) return std::unexpected(TotpError{});
  return bytes;
}

std::expected<TotpSetup, TotpError> parse_link(std::string_view rest) {
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::unexpected(TotpError{});
  if (!iequals(rest.substr(0, slash), "totp")) return std::unexpected(TotpError{});
  rest.remove_prefix(slash + 1);

  std::string_view label = rest;
  std::string_view query;
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    label = rest.substr(0, q);
    query = rest.substr(q + 1);
  }

  TotpSetup setup;
  const std::string decoded_label = percent_decode(label);
  const std::string_view dl = decoded_label;
  if (const std::size_t colon = dl.find(':'); colon != std::string_view::npos) {
    setup.issuer = std::string(trim(dl.substr(0, colon)));
    setup.account = std::string(trim(dl.substr(colon + 1)));
  } else {
    setup.account = std::string(trim(dl));
  }

  std::optional<SecretString> secret_text;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    std::string_view key = piece;
    std::string_view value;
    if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
      key = piece.substr(0, eq);
      value = piece.substr(eq + 1);
    }
    if (!key.empty()) {
      if (iequals(key, "secret")) {
        secret_text = decode_secret_text(value);
      } else if (iequals(key, "issuer")) {
        setup.issuer = percent_decode(value);
      } else if (iequals(key, "algorithm")) {
        const std::string decoded = percent_decode(value);
        std::string name(trim(decoded));
        for (char& c : name) {
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        }
        if (name == "SHA1") {
          setup.algorithm = TotpAlgorithm::sha1;
        } else if (name == "SHA256") {
          setup.algorithm = TotpAlgorithm::sha256;
        } else if (name == "SHA512") {
          setup.algorithm = TotpAlgorithm::sha512;
        } else {
          return std::unexpected(TotpError{});
        }
      } else if (iequals(key, "digits")) {
        auto n = parse_unsigned(percent_decode(value), std::numeric_limits<std::uint32_t>::max());
        if (!n) return std::unexpected(TotpError{});
        setup.digits = static_cast<std::uint32_t>(*n);
      } else if (iequals(key, "period")) {
        auto n = parse_unsigned(percent_decode(value), std::numeric_limits<std::uint64_t>::max());
        if (!n) return std::unexpected(TotpError{});
        setup.period = *n;
      }
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }

  if (!secret_text) return std::unexpected(TotpError{});
  auto secret = decode_secret(secret_text->view());
  if (!secret) return std::unexpected(secret.error());
  setup.secret = std::move(*secret);
  if (setup.digits < 6 || setup.digits > 10) return std::unexpected(TotpError{});
  if (setup.period < 5 || setup.period > 300) return std::unexpected(TotpError{});
  return setup;
}

}  // namespace

std::expected<TotpSetup, TotpError> parse_totp_setup(std::string_view text) {
  constexpr std::string_view kScheme = "otpauth://";
  const std::string_view t = trim(text);
  if (t.empty()) return std::unexpected(TotpError{});
  if (t.size() > 9 && iequals(t.substr(0, kScheme.size()), kScheme)) {
    return parse_link(t.substr(kScheme.size()));
  }
  auto secret = decode_secret(t);
  if (!secret) return std::unexpected(secret.error());
  TotpSetup setup;
  setup.secret = std::move(*secret);
  return setup;
}

}  // namespace wf::crypto
