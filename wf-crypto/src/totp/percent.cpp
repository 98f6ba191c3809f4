// Percent-decoding of setup-link parts, then a lossy UTF-8 reading: every
// maximal invalid subsequence becomes one U+FFFD.
#include <cstdint>
#include <string>

#include "wf/crypto/hex.hpp"
#include "wf/crypto/totp.hpp"
#include "wf/crypto/utf8.hpp"

namespace wf::crypto {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Each ill-formed part (its longest well-formed prefix, at least one byte)
// becomes one U+FFFD.
std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size() * kReplacement.size());  // no reallocation leaves a copy behind
  std::size_t i = 0;
  while (i < s.size()) {
    const utf8::Step st = utf8::decode_at(s, i);
    if (st.ok) {
      out.append(s.substr(i, st.length));
    } else {
      out.append(kReplacement);
    }
    i += st.length;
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
      const int h = hex_digit(text[i + 1]);
      const int l = hex_digit(text[i + 2]);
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
