/*
 * Decodes UTF-8 one code point at a time; validation repeats that step, advancing by each returned
 * length until the end or the first malformed sequence.
 */
#include "wf/crypto/utf8.hpp"

namespace wf::crypto::utf8 {

// Requires i < s.size(), since the lead byte is read without a bounds check.
Step decode_at(std::string_view s, std::size_t i) noexcept {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1, true};
  // Continuation count and the allowed range of the first continuation byte
  // (which is what excludes overlong forms, surrogates and values past U+10FFFF).
  std::size_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t cp = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1, cp = b & 0x1Fu;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2, cp = b & 0x0Fu;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3, cp = b & 0x07u;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  std::size_t k = 1;
  for (; k <= need && i + k < s.size(); ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) break;
    cp = (cp << 6) | (c & 0x3Fu);
  }
  // k counts only the bytes accepted, so a caller advancing by it meets the offending byte as a
  // new lead: E2 82 41 gives length 2, leaving 41.
  if (k <= need) return {kReplacement, k, false};
  return {cp, need + 1, true};
}

bool valid(std::string_view s) noexcept {
  std::size_t i = 0;
  // Empty input skips the loop and is valid.
  while (i < s.size()) {
    const Step st = decode_at(s, i);
    if (!st.ok) return false;
    i += st.length;
  }
  return true;
}

}  // namespace wf::crypto::utf8
