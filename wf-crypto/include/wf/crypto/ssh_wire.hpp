// SSH's wire encoding (RFC 4251 section 5): big-endian uint32, length-prefixed
// strings and mpints. Shared by the key readers and the agent protocol.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace wf::crypto::ssh {

// Reads from a borrowed buffer; every read answers nothing past the end, and a
// failed read leaves the position where it was.
class WireReader {
 public:
  explicit WireReader(std::span<const std::uint8_t> in) noexcept : in_(in) {}

  std::optional<std::uint8_t> u8() noexcept;
  std::optional<std::uint32_t> u32() noexcept;
  std::optional<std::span<const std::uint8_t>> bytes(std::size_t n) noexcept;
  std::optional<std::span<const std::uint8_t>> string() noexcept;
  // A non-negative mpint's magnitude without its leading zero; nothing for a
  // negative or non-minimal encoding.
  std::optional<std::span<const std::uint8_t>> mpint_positive() noexcept;

  std::size_t remaining() const noexcept { return in_.size() - pos_; }
  bool done() const noexcept { return pos_ == in_.size(); }
  std::span<const std::uint8_t> rest() const noexcept { return in_.subspan(pos_); }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
};

inline std::string_view as_text(std::span<const std::uint8_t> b) noexcept {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

inline std::span<const std::uint8_t> as_bytes(std::string_view s) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Appends to any byte container (std::vector, SecretBytes).
template <class Out>
void put_u32(Out& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

template <class Out>
void put_string(Out& out, std::span<const std::uint8_t> s) {
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

template <class Out>
void put_string(Out& out, std::string_view s) {
  put_string(out, as_bytes(s));
}

// A non-negative integer given as big-endian magnitude.
template <class Out>
void put_mpint(Out& out, std::span<const std::uint8_t> magnitude) {
  std::size_t skip = 0;
  while (skip < magnitude.size() && magnitude[skip] == 0) ++skip;
  magnitude = magnitude.subspan(skip);
  const bool pad = !magnitude.empty() && (magnitude[0] & 0x80) != 0;
  put_u32(out, static_cast<std::uint32_t>(magnitude.size() + (pad ? 1 : 0)));
  if (pad) out.push_back(0);
  out.insert(out.end(), magnitude.begin(), magnitude.end());
}

}  // namespace wf::crypto::ssh
