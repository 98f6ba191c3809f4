// Percent-decoding of setup-link parts, then a lossy UTF-8 reading: every
// maximal invalid subsequence becomes one U+FFFD.
#include <cstdint>
#include <string>

#include "wf/crypto/totp.hpp"

namespace wf::crypto {

namespace {

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size() * kReplacement.size());  // no reallocation leaves a copy behind
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    if (b < 0x80) {
      out.push_back(s[i]);
      ++i;
      continue;
    }
    // Continuation count and the allowed range of the first continuation byte
    // (excludes overlong forms, surrogates and code points above U+10FFFF).
    unsigned need = 0;
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b == 0xE0) {
      need = 2;
      lo = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      need = 2;
    } else if (b == 0xED) {
      need = 2;
      hi = 0x9F;
    } else if (b == 0xF0) {
      need = 3;
      lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      need = 3;
    } else if (b == 0xF4) {
      need = 3;
      hi = 0x8F;
    } else {
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (unsigned k = 0; k < need; ++k, ++j) {
      if (j >= n) {
        ok = false;
        break;
      }
      const auto c = static_cast<std::uint8_t>(s[j]);
      const std::uint8_t min = k == 0 ? lo : std::uint8_t{0x80};
      const std::uint8_t max = k == 0 ? hi : std::uint8_t{0xBF};
      if (c < min || c > max) {
        ok = false;
        break;
      }
    }
    if (ok) {
      out.append(s.substr(i, j - i));
    } else {
      out.append(kReplacement);  // the offending byte starts the next round
    }
    i = j;
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int h = hex_value(text[i + 1]);
      const int l = hex_value(text[i + 2]);
      if (h >= 0 && l >= 0) {
        bytes.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
      bytes.push_back(c);
    } else if (c == '+') {
      bytes.push_back(' ');
    } else {
      bytes.push_back(c);
    }
  }
  std::string out = utf8_lossy(bytes);
  wipe(bytes.data(), bytes.capacity());
  return out;
}

}  // namespace wf::crypto
