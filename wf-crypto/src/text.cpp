/*
 * Reads, trims, compares, percent-decodes and escapes UTF-8 text, keeping no state between calls.
 * Validation, lossy repair, trimming and control escaping are all loops over utf8::decode_at,
 * which reads one sequence and reports its code point, its length and whether it is well formed.
 * Percent-decoding works on raw bytes first; percent_decode then passes them through the lossy
 * reading, while the strict variant hands them back as they are. Buffers that held decoded text
 * are wiped where they are dropped.
 */
#include "wf/crypto/text.hpp"

#include <cstdint>
#include <cstring>

#include "wf/crypto/escape.hpp"
#include "wf/crypto/secret.hpp"

namespace wf::crypto {

namespace utf8 {

// Needs i < s.size(). The length is at least 1 even on failure, so a loop that adds it to its
// offset always advances. On failure it covers the lead byte and the continuations accepted before
// the break: E2 82 41 gives length 2, and 41 is then read afresh.
Step decode_at(std::string_view s, std::size_t i) noexcept {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1, true};
  // Continuation count and the allowed range of the first continuation byte
  // (which is what excludes overlong forms, surrogates and values past U+10FFFF).
  std::size_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t cp = 0;
  // C0 and C1 could only begin overlong forms, so two-byte leads start at C2. Stray continuation
  // bytes and F5 to FF reach the last branch and count as one bad byte.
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
  // Covers both a continuation byte out of range and a text that ends in mid-sequence.
  if (k <= need) return {kReplacement, k, false};
  return {cp, need + 1, true};
}

bool valid(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    // Stored text is mostly ASCII: pass eight such bytes at a time.
    if (std::uint64_t w;
        i + 8 <= s.size() && (std::memcpy(&w, s.data() + i, 8), (w & 0x8080808080808080u) == 0)) {
      // The mask tests the top bit of each byte, so byte order does not matter. Eight ASCII bytes
      // also end on a sequence boundary, so decoding can resume here.
      i += 8;
      continue;
    }
    const Step st = decode_at(s, i);
    if (!st.ok) return false;
    i += st.length;
  }
  return true;
}

// Counts code points by skipping continuation bytes: C3 A9 counts as one. The result holds only
// for well-formed text, as a stray 80 would count as nothing.
std::size_t length(std::string_view valid) noexcept {
  std::size_t n = 0;
  for (const char c : valid) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string lossy(std::string_view bytes) {
  constexpr std::string_view kReplacementText = "\xEF\xBF\xBD";
  std::string out;
  // One bad byte can grow to three, the largest expansion possible, so appending never reallocates
  // and leaves a copy of the text in freed memory.
  out.reserve(bytes.size() * kReplacementText.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Step st = decode_at(bytes, i);
    out.append(st.ok ? bytes.substr(i, st.length) : kReplacementText);
    i += st.length;
  }
  return out;
}

}  // namespace utf8

bool is_space(char32_t c, Spaces set) noexcept {
  if (c == 0x20 || (c >= 0x09 && c <= 0x0D)) return true;
  if (set == Spaces::ascii) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// An ill-formed sequence ends the trimming and is kept. The result is a view into the caller's
// text and must not outlive it.
std::string_view trim_start(std::string_view s, Spaces set) noexcept {
  while (!s.empty()) {
    const utf8::Step st = utf8::decode_at(s, 0);
    if (!st.ok || !is_space(st.code_point, set)) break;
    s.remove_prefix(st.length);
  }
  return s;
}

std::string_view trim(std::string_view s, Spaces set) noexcept {
  s = trim_start(s, set);
  while (!s.empty()) {
    // The last sequence starts at most three continuation bytes back.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    const utf8::Step st = utf8::decode_at(s, start);
    // The sequence must end exactly at the end of the text. In "a", 20, A0 the step back lands on
    // the space, whose length 1 is not the 2 bytes left, so nothing is cut.
    if (!st.ok || st.length != s.size() - start || !is_space(st.code_point, set)) break;
    s.remove_suffix(st.length);
  }
  return s;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

namespace {

struct PercentRules {
  bool plus_is_space;
  bool strict;  // a broken escape or an escaped NUL fails the whole text
};

std::optional<std::string> percent_bytes(std::string_view text, PercentRules rules) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text, so a "%4" at the end is a broken escape.
      const int hi = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
      const int lo = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
      const bool escape = hi >= 0 && lo >= 0 && !(rules.strict && hi == 0 && lo == 0);
      if (escape) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
      if (rules.strict) {
        // The bytes decoded so far are cleared before the buffer is freed.
        wipe(out.data(), out.capacity());
        return std::nullopt;
      }
    }
    // In lenient mode a broken escape keeps its "%" and the following characters are read
    // normally: "5%zz+1" becomes "5%zz 1".
    out.push_back(rules.plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  // The dereference holds because only strict mode returns nullopt.
  std::string bytes = *percent_bytes(text, {.plus_is_space = true, .strict = false});
  std::string out = utf8::lossy(bytes);
  wipe(bytes.data(), bytes.capacity());
  return out;
}

std::optional<std::string> percent_decode_strict(std::string_view text) {
  return percent_bytes(text, {.plus_is_space = false, .strict = true});
}

namespace {

// Expects a code point that decode_at has accepted or the replacement character; it checks no
// range itself. U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

bool shown_escaped(char32_t c) {
  return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) ||             // C0, DEL, C1
         c == 0x061c || c == 0x200e || c == 0x200f ||                     // bidi marks
         (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) ||  // bidi embeddings
         c == 0x2028 || c == 0x2029;  // line and paragraph separators
}

}  // namespace

std::string escape_controls(std::string_view text, bool keep_newlines) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The worst case is a one-byte control shown as four bytes ("\x1b").
  out.reserve(text.size() * 4);
  std::size_t i = 0;
  while (i < text.size()) {
    const utf8::Step st = utf8::decode_at(text, i);
    i += st.length;
    const char32_t c = st.ok ? st.code_point : utf8::kReplacement;
    // Doubling the backslash keeps escapes distinct from text that already contained a backslash
    // and an "n".
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n' && keep_newlines) {
      out += '\n';
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (shown_escaped(c)) {
      const int digits = c < 0x80 ? 2 : 4;
      out += c < 0x80 ? "\\x" : "\\u";
      for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(c >> shift) & 15];
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

}  // namespace wf::crypto
