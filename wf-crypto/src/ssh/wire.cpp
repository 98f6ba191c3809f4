/*
 * Bounds-checked reads of big-endian integers and length-prefixed fields, where mpint_positive()
 * builds on string() and string() on u32() and bytes(). Spans view the input without copying, and
 * a failed read leaves pos_ unchanged.
 */
#include "wf/crypto/ssh_wire.hpp"

namespace wf::crypto::ssh {

std::optional<std::uint8_t> WireReader::u8() noexcept {
  if (remaining() < 1) return std::nullopt;
  return in_[pos_++];
}

std::optional<std::uint32_t> WireReader::u32() noexcept {
  if (remaining() < 4) return std::nullopt;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | in_[pos_++];
  return v;
}

std::optional<std::span<const std::uint8_t>> WireReader::bytes(std::size_t n) noexcept {
  if (remaining() < n) return std::nullopt;
  auto out = in_.subspan(pos_, n);
  pos_ += n;
  return out;
}

std::optional<std::span<const std::uint8_t>> WireReader::string() noexcept {
  const std::size_t start = pos_;
  auto n = u32();
  if (!n) return std::nullopt;
  auto out = bytes(*n);
  // u32() has already consumed the length, so a short body must rewind those four bytes too.
  if (!out) pos_ = start;
  return out;
}

std::optional<std::span<const std::uint8_t>> WireReader::mpint_positive() noexcept {
  const std::size_t start = pos_;
  auto s = string();
  if (!s) return std::nullopt;
  auto m = *s;
  const bool negative = !m.empty() && (m[0] & 0x80) != 0;
  // A leading zero is allowed only in front of a byte with its high bit set.
  const bool padded = !m.empty() && m[0] == 0;
  // Rejects 00 and 00 7f as non-minimal, but accepts 00 80 and returns 80; an empty body yields an
  // empty span.
  if (negative || (padded && (m.size() < 2 || (m[1] & 0x80) == 0))) {
    pos_ = start;
    return std::nullopt;
  }
  return padded ? m.subspan(1) : m;
}

}  // namespace wf::crypto::ssh
