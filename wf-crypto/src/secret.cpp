/*
 * Clears secret memory and compares byte strings without stopping at the first difference, so that
 * timing does not tell where they differ.
 */
#include "wf/crypto/secret.hpp"

#include <sodium.h>

namespace wf::crypto {

void wipe(void* p, std::size_t n) noexcept {
  if (p != nullptr && n != 0) sodium_memzero(p, n);
}

bool equal_constant_time(std::span<const std::uint8_t> a,
                         std::span<const std::uint8_t> b) noexcept {
  // Every byte pair is folded in; volatile keeps the compiler from stopping early.
  volatile std::uint8_t diff = a.size() == b.size() ? 0 : 1;
  // Unequal lengths start diff at 1, and OR never clears a bit, so the result is then false
  // whatever the bytes.
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    diff = static_cast<std::uint8_t>(diff | (a[i] ^ b[i]));
  }
  return diff == 0;
}

bool equal_constant_time(std::string_view a, std::string_view b) noexcept {
  return equal_constant_time(std::span(reinterpret_cast<const std::uint8_t*>(a.data()), a.size()),
                             std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
}

}  // namespace wf::crypto
