/*
 * Turns the text of a URL into scheme, host and port in one normal spelling, so that two ways of
 * writing the same host compare equal. parse_web_address splits the text and hands the host of a
 * special scheme to special_host, which decodes it, converts it to ASCII and then treats it as
 * IPv4 or as a name; bracketed hosts go to the IPv6 code. parse_saved_address puts https before an
 * entry without a scheme and uses the same parser. Going the other way, host_for_display and
 * origin_of make text from a parsed result. Input that cannot be parsed gives nullopt, and the
 * only shared state is the IDNA handle, made once.
 */
#include "wf/vault/web_address.hpp"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <vector>

#include "wf/crypto/text.hpp"
#include "wf/vault/index.hpp"

namespace wf::vault {

namespace {

constexpr std::string_view kSpecial[] = {"http", "https", "ws", "wss", "ftp", "file"};

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Code points that can never be part of a host, and those a domain adds.
bool forbidden_host(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' ||
         c == ':' || c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' ||
         c == ']' || c == '^' || c == '|';
}
bool forbidden_domain(unsigned char c) {
  return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Empty parts are kept, so "a.b." gives "a", "b" and "", and an empty string gives one empty part.
// The result is never empty, which lets the callers use back() unchecked.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// One part of an IPv4 address: decimal, octal after a 0, hex after 0x. Values
// beyond 32 bits are held at a ceiling: they fail either way.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    // A lone "0" is too short for this branch and stays decimal. "010" is read as octal 8, and
    // "08" is refused because 8 is no octal digit.
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t n = 0;
  for (char c : s) {
    const int d = crypto::hex_digit(c);
    if (d < 0 || static_cast<unsigned>(d) >= radix) return std::nullopt;
    // The ceiling of 2^40 lies above any value ipv4 accepts, and 2^40 * 16 + 15 still fits 64
    // bits, so a long run of digits cannot wrap round to a small number.
    n = std::min<std::uint64_t>(n * radix + static_cast<unsigned>(d), std::uint64_t{1} << 40);
  }
  return n;
}

bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), ascii_digit)) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part fills all the bytes the others leave. With two parts it must be below 2^24, with
  // four below 2^8.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// Lower-case hex pieces, the first longest run of two or more zero pieces as "::".
std::optional<std::string> ipv6(std::string_view inside) {
  std::array<std::uint8_t, 16> raw{};
  if (inside.empty() || inside.size() > 64) return std::nullopt;
  // inet_pton needs a terminated string, which a view does not promise.
  const std::string text(inside);
  if (inet_pton(AF_INET6, text.c_str(), raw.data()) != 1) return std::nullopt;
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = unsigned{raw[2 * i]} << 8 | raw[2 * i + 1];
  // 8 means no run was found. Starting the length at 1 and asking for more leaves a single zero
  // piece written out, and a later run of equal length does not replace the first.
  std::size_t best = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string out;
  constexpr std::string_view kHex = "0123456789abcdef";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best) {
      // A piece before the run has already written its own colon, so one more completes the "::".
      // For 2001:db8::1 the run starts at 2 with length 5; i moves to 6, and the loop goes on with
      // piece 7.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::string piece;
    unsigned v = pieces[i];
    // Runs at least once, so a zero piece outside the run is written as "0".
    do {
      piece.insert(piece.begin(), kHex[v & 15]);
      v >>= 4;
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  return out;
}

// UTS #46, non-transitional, as the URL standard's domain to ASCII asks.
const UIDNA* idna() {
  // Made on first use and kept for the life of the program. If ICU cannot make it, the null stays:
  // domain_to_ascii then refuses, and host_for_display shows the ASCII form.
  static const UIDNA* const made = [] {
    UErrorCode ec = U_ZERO_ERROR;
    UIDNA* u =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &ec);
    return U_SUCCESS(ec) ? u : nullptr;
  }();
  return made;
}

constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// The URL standard's domain to ASCII, with the hyphen and DNS length checks off
// as browsers have them.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  if (idna() == nullptr || domain.size() > 4096) return std::nullopt;
  // A result that does not fit makes ICU report a failure, so a cut-off host is not returned. The
  // size limit above also keeps both casts to int32_t in range.
  std::string out(domain.size() * 4 + 64, '\0');
  UErrorCode ec = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t n =
      uidna_nameToASCII_UTF8(idna(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                             static_cast<int32_t>(out.size()), &info, &ec);
  if (U_FAILURE(ec) || (info.errors & ~kIgnoredIdnaErrors) != 0 || n <= 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Decodes one time only: "%2541" becomes "%41", whose "%" forbidden_domain then refuses. A "%"
// without two hex digits after it stays and is refused the same way.
std::string percent_decoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && crypto::hex_digit(s[i + 1]) >= 0 &&
        crypto::hex_digit(s[i + 2]) >= 0) {
      out += static_cast<char>(crypto::hex_digit(s[i + 1]) << 4 | crypto::hex_digit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The host of a special scheme, serialized.
std::optional<std::string> special_host(std::string_view text, bool& is_ipv6) {
  if (text.front() == '[') {
    if (text.back() != ']' || text.size() < 2) return std::nullopt;
    is_ipv6 = true;
    return ipv6(text.substr(1, text.size() - 2));
  }
  // The order matters. Decoding and IDNA mapping can produce new characters, such as "/" from
  // "%2F" or plain digits from full-width ones, so the forbidden characters and the IPv4 form are
  // looked for only in the result.
  auto ascii = domain_to_ascii(percent_decoded(text));
  if (!ascii) return std::nullopt;
  if (std::any_of(ascii->begin(), ascii->end(),
                  [](char c) { return forbidden_domain(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) return ipv4(*ascii);
  // One trailing dot names the same host; the extension drops it too.
  if (ascii->size() > 1 && ascii->back() == '.') ascii->pop_back();
  return ascii;
}

}  // namespace

std::optional<WebAddress> parse_web_address(std::string_view url) {
  // C0 controls and spaces at either end go, and tabs and line breaks anywhere.
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
  // The views below, from rest to host, point into this copy, so it must not change after this
  // loop.
  std::string s;
  s.reserve(url.size());
  for (char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') s += c;
  }

  std::size_t i = 0;
  if (s.empty() || !ascii_alpha(s[0])) return std::nullopt;
  while (i < s.size() &&
         (ascii_alpha(s[i]) || ascii_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) {
    ++i;
  }
  if (i == s.size() || s[i] != ':') return std::nullopt;
  WebAddress out;
  out.scheme = lower_case(std::string_view(s).substr(0, i));
  std::string_view rest = std::string_view(s).substr(i + 1);
  out.special =
      std::find(std::begin(kSpecial), std::end(kSpecial), out.scheme) != std::end(kSpecial);
  if (out.scheme == "file") return out;  // no host that a login could be for

  std::string_view authority;
  // A special scheme needs no slashes at all, so "https:example.com" has a host, and a backslash
  // ends the authority as a slash does. Other schemes need exactly "//" first and do not treat the
  // backslash as a separator.
  if (out.special) {
    // Any run of slashes, either way round, before the authority.
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    authority = rest.substr(0, rest.find_first_of("/\\?#"));
  } else {
    if (!rest.starts_with("//")) return out;  // "mailto:", "javascript:": no host
    rest.remove_prefix(2);
    authority = rest.substr(0, rest.find_first_of("/?#"));
  }
  // What comes before the last "@" is a user name and password.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    out.userinfo = true;
    if (authority.empty() && out.special) return std::nullopt;
  }

  bool brackets = false;
  std::size_t colon = std::string_view::npos;
  // Colons inside brackets belong to an IPv6 address: in "[::1]:8080" the port's colon is the one
  // at 5.
  for (std::size_t k = 0; k < authority.size(); ++k) {
    if (authority[k] == '[') brackets = true;
    if (authority[k] == ']') brackets = false;
    if (authority[k] == ':' && !brackets) {
      colon = k;
      break;
    }
  }
  const std::string_view host = authority.substr(0, colon);
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    if (!std::all_of(port.begin(), port.end(), ascii_digit)) return std::nullopt;
    // "example.com:" with nothing after the colon counts as having no port.
    if (!port.empty()) {
      std::uint32_t n = 0;
      for (char c : port) {
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
        // Tested after each digit, so n cannot overflow however long the port is; leading zeros do
        // no harm.
        if (n > 65535) return std::nullopt;
      }
      // Only a port that differs from the scheme's default is kept, so https with 443 equals https
      // without a port. A scheme without a default keeps any port.
      if (n != default_port(out.scheme)) out.port = static_cast<std::uint16_t>(n);
    }
  }
  if (host.empty()) {
    if (out.special || colon != std::string_view::npos) return std::nullopt;
    return out;
  }
  if (out.special) {
    auto serialized = special_host(host, out.ipv6);
    if (!serialized) return std::nullopt;
    out.host = std::move(*serialized);
    return out;
  }
  if (host.front() == '[') {
    if (host.back() != ']' || host.size() < 2) return std::nullopt;
    auto v6 = ipv6(host.substr(1, host.size() - 2));
    if (!v6) return std::nullopt;
    out.ipv6 = true;
    out.host = std::move(*v6);
    return out;
  }
  if (std::any_of(host.begin(), host.end(),
                  [](char c) { return forbidden_host(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  out.host = lower_case(host);
  return out;
}

std::optional<WebAddress> parse_saved_address(std::string_view value) {
  const std::string_view t = crypto::trim(value);
  // "scheme://" at the start, or none at all: then it is https.
  std::size_t i = 0;
  if (!t.empty() && ascii_alpha(t[0])) {
    while (i < t.size() &&
           (ascii_alpha(t[i]) || ascii_digit(t[i]) || t[i] == '+' || t[i] == '-' || t[i] == '.')) {
      ++i;
    }
  }
  // The "://" is needed in full, because a host with a port also looks like a scheme:
  // "example.com:8080" stops at the colon, gets https in front and keeps 8080 as its port.
  if (i > 0 && t.substr(i).starts_with("://")) return parse_web_address(t);
  std::string with_scheme = "https://";
  with_scheme += t;
  return parse_web_address(with_scheme);
}

std::string host_for_display(std::string_view ascii_host) {
  // Without "xn--" there is nothing to convert. A host that does not convert cleanly is shown in
  // its ASCII form, so the caller gets text in every case.
  if (idna() == nullptr || ascii_host.find("xn--") == std::string_view::npos ||
      ascii_host.size() > 4096) {
    return std::string(ascii_host);
  }
  std::string out(ascii_host.size() * 4 + 64, '\0');
  UErrorCode ec = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t n =
      uidna_nameToUnicodeUTF8(idna(), ascii_host.data(), static_cast<int32_t>(ascii_host.size()),
                              out.data(), static_cast<int32_t>(out.size()), &info, &ec);
  if (U_FAILURE(ec) || (info.errors & ~kIgnoredIdnaErrors) != 0 || n <= 0) {
    return std::string(ascii_host);
  }
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string origin_of(const WebAddress& a) {
  std::string out = a.scheme + "://";
  out += a.ipv6 ? "[" + a.host + "]" : a.host;
  if (a.port) out += ":" + std::to_string(*a.port);
  out += '/';
  return out;
}

}  // namespace wf::vault
