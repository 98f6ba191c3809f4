// Parsing an authenticator setup: an otpauth://totp/ link or a bare Base32 secret.
#include <cstdint>
#include <limits>
#include <string>

#include "wf/crypto/text.hpp"
#include "wf/crypto/totp.hpp"

namespace wf::crypto {

namespace {

// Decimal digits with an optional leading "+", no larger than max.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Rearranged from v * 10 + d <= max so that nothing overflows, even when max is the largest
    // 64-bit value. It relies on max being at least 9.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// The decoded text of a secret member, with no unwiped copy left behind.
SecretString decode_secret_text(std::string_view value) {
  std::string s = percent_decode(value);
  SecretString out(std::string_view{s});
  // Wiping the capacity, not just the size, also clears bytes past the end of the string. It has
  // to come after out is built from s.
  wipe(s.data(), s.capacity());
  return out;
}

// A text of padding or separators alone, such as "====", decodes without error to zero bytes, so
// emptiness is refused separately.
std::expected<SecretBytes, TotpError> decode_secret(std::string_view text) {
  auto bytes = base32_decode(text);
  if (!bytes || bytes->empty()) return std::unexpected(TotpError{});
  return bytes;
}

// Takes what follows the scheme: the type, a slash, the label and an optional query. Parameters
// may come in any order, so the secret and the numeric ranges are checked only after the whole
// query is read.
std::expected<TotpSetup, TotpError> parse_link(std::string_view rest) {
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::unexpected(TotpError{});
  if (!equals_ascii_nocase(rest.substr(0, slash), "totp")) return std::unexpected(TotpError{});
  rest.remove_prefix(slash + 1);

  std::string_view label = rest;
  std::string_view query;
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    label = rest.substr(0, q);
    query = rest.substr(q + 1);
  }

  TotpSetup setup;
  // Decoding comes before the search for the colon, so an escaped one separates too:
  // "Acme%3A%20bob" gives issuer "Acme" and account "bob". Without a colon the whole label is the
  // account.
  const std::string decoded_label = percent_decode(label);
  const std::string_view dl = decoded_label;
  if (const std::size_t colon = dl.find(':'); colon != std::string_view::npos) {
    setup.issuer = std::string(trim(dl.substr(0, colon)));
    setup.account = std::string(trim(dl.substr(colon + 1)));
  } else {
    setup.account = std::string(trim(dl));
  }

  std::optional<SecretString> secret_text;
  // Takes one piece per "&", and the last piece runs to the end of the query. A repeated key
  // overwrites the earlier value, and unknown keys are ignored.
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    std::string_view key = piece;
    std::string_view value;
    // Splitting at the first "=" leaves any Base32 padding in the value.
    if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
      key = piece.substr(0, eq);
      value = piece.substr(eq + 1);
    }
    if (!key.empty()) {
      if (equals_ascii_nocase(key, "secret")) {
        secret_text = decode_secret_text(value);
      } else if (equals_ascii_nocase(key, "issuer")) {
        // Replaces an issuer taken from the label.
        setup.issuer = percent_decode(value);
      } else if (equals_ascii_nocase(key, "algorithm")) {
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
      } else if (equals_ascii_nocase(key, "digits")) {
        // The limit keeps the cast below from dropping high bits; without it 4294967302 would turn
        // into 6.
        auto n = parse_unsigned(percent_decode(value), std::numeric_limits<std::uint32_t>::max());
        if (!n) return std::unexpected(TotpError{});
        setup.digits = static_cast<std::uint32_t>(*n);
      } else if (equals_ascii_nocase(key, "period")) {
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
  // Checked on the final value, so a default left in place is held to the same range. It also
  // rules out the zero period that generate_totp refuses.
  if (setup.period < 5 || setup.period > 300) return std::unexpected(TotpError{});
  return setup;
}

}  // namespace

std::expected<TotpSetup, TotpError> parse_totp_setup(std::string_view text) {
  constexpr std::string_view kScheme = "otpauth://";
  const std::string_view t = trim(text);
  if (t.empty()) return std::unexpected(TotpError{});
  // Only this scheme, in either case, is read as a link. Any other text goes to the Base32
  // decoder, where another scheme fails at its ":".
  if (t.size() > 9 && equals_ascii_nocase(t.substr(0, kScheme.size()), kScheme)) {
    return parse_link(t.substr(kScheme.size()));
  }
  auto secret = decode_secret(t);
  if (!secret) return std::unexpected(secret.error());
  // A bare secret carries no settings, so the rest of TotpSetup keeps its defaults.
  TotpSetup setup;
  setup.secret = std::move(*secret);
  return setup;
}

}  // namespace wf::crypto
