// The one text module: UTF-8 decoding and validity, white space and trimming,
// lossy decoding, percent escapes and hexadecimal. Well-formed UTF-8 means no
// overlong forms, no surrogates and nothing above U+10FFFF, which is exactly
// what the JSON reader accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wf::crypto {

namespace utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Step {
  char32_t code_point;  // kReplacement when !ok
  std::size_t length;   // bytes taken: the sequence, or its longest well-formed prefix (>= 1)
  bool ok;
};

// Decodes the sequence starting at s[i] (i < s.size()).
Step decode_at(std::string_view s, std::size_t i) noexcept;

bool valid(std::string_view s) noexcept;

// Unicode scalar values in valid text.
std::size_t length(std::string_view valid) noexcept;

// Calls f(code_point) for each scalar value; an ill-formed byte yields one
// U+FFFD and decoding resumes at the next byte, so an ASCII character only ever
// comes from its own byte.
template <class F>
void for_each_per_byte(std::string_view s, F&& f) {
  std::size_t i = 0;
  while (i < s.size()) {
    const Step st = decode_at(s, i);
    f(st.code_point);
    i += st.ok ? st.length : 1;
  }
}

// Valid UTF-8 for any bytes: each ill-formed part (its longest well-formed
// prefix, at least one byte) becomes one U+FFFD. The answer's buffer is
// reserved for the worst case up front, so no reallocation leaves a copy of a
// secret behind.
std::string lossy(std::string_view bytes);

}  // namespace utf8

// Which white space: Unicode's White_Space property, or its ASCII part
// (tab, line feed, vertical tab, form feed, carriage return, space).
enum class Spaces { unicode, ascii };

bool is_space(char32_t c, Spaces set = Spaces::unicode) noexcept;

// White space removed from both ends, or from the start only. Ill-formed
// UTF-8 is never white space, so trimming stops at it.
std::string_view trim(std::string_view s, Spaces set = Spaces::unicode) noexcept;
std::string_view trim_start(std::string_view s, Spaces set = Spaces::unicode) noexcept;

// ASCII letters compared without case, every other byte as itself.
bool equals_ascii_nocase(std::string_view a, std::string_view b) noexcept;

// Percent escapes as people paste them in links: "%XX" becomes the byte, a "%"
// without two hex digits stays, "+" becomes a space; the bytes are then read
// lossily as UTF-8. The answer may hold a secret: callers wipe it.
std::string percent_decode(std::string_view text);

// Percent escapes of a URI path: nothing for a broken escape or an escaped
// NUL; "+" stays; the bytes are answered as decoded.
std::optional<std::string> percent_decode_strict(std::string_view text);

// 0..15 for a hexadecimal digit of either case, -1 for anything else.
constexpr int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes 2 * bytes.size() lowercase digits to out (no allocation, for hot paths).
inline void hex_into(char* out, std::span<const std::uint8_t> bytes) noexcept {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const std::uint8_t b : bytes) {
    *out++ = kDigits[b >> 4];
    *out++ = kDigits[b & 0x0f];
  }
}

inline std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out(bytes.size() * 2, '\0');
  hex_into(out.data(), bytes);
  return out;
}

// Fills out from exactly 2 * out.size() digits of either case; false on any
// other length or character (out is then partly written: callers drop it).
constexpr bool from_hex_into(std::span<std::uint8_t> out, std::string_view text) noexcept {
  if (text.size() != 2 * out.size()) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_digit(text[2 * i]);
    const int lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

// Even-length hex, either case; nothing on any other character or odd length.
inline std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 2);
  if (!from_hex_into(out, text)) return std::nullopt;
  return out;
}

}  // namespace wf::crypto
