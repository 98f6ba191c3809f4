#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "generate/generate_internal.hpp"

namespace wf::crypto {
namespace detail {

bool system_draw(std::span<std::uint8_t, 4> out) noexcept {
  return ::getentropy(out.data(), out.size()) == 0;
}

std::expected<std::uint32_t, Unsatisfiable> random_below(std::uint32_t bound,
                                                         const DrawSource& source) {
  if (bound == 0) {
    // A caller bug, not a user error: stop even in release builds.
    std::fputs("bound must be positive\n", stderr);
    std::abort();
  }
  if (bound == 1) return 0u;
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  // [0, zone) holds a whole number of blocks of `bound` values, so x mod bound
  // is uniform there; anything at or above it is redrawn.
  const std::uint32_t zone = kMax - (kMax % bound);
  SecretArray<4> buf;
  for (;;) {
    if (!source(buf.span())) return std::unexpected(Unsatisfiable{});
    const std::uint8_t* b = buf.data();
    const std::uint32_t x =
        static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
        (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    if (x < zone) return x % bound;
  }
}

std::uint32_t whole_bits(double bits) noexcept {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  const double f = std::floor(bits);
  if (!(f > 0)) return 0;  // also NaN
  if (f >= static_cast<double>(kMax)) return kMax;
  return static_cast<std::uint32_t>(f);
}

std::expected<std::uint32_t, Unsatisfiable> random_digit(const DrawSource& source) {
  return random_below(10, source);
}

}  // namespace detail

std::expected<std::uint32_t, Unsatisfiable> random_below(std::uint32_t bound) {
  return detail::random_below(bound, detail::system_draw);
}

}  // namespace wf::crypto
