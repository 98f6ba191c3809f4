/*
 * Reads wall time, shifted by a stored offset, and monotonic time, both in whole milliseconds.
 */
#include "wf/app/clock.hpp"

#include <time.h>

namespace wf::app {

std::int64_t Clock::wall_ms() const noexcept {
  timespec ts{};
  std::int64_t ms = 0;
  // A failed or pre-1970 reading leaves ms at 0, so the offset alone sets the result.
  if (clock_gettime(CLOCK_REALTIME, &ts) == 0 && ts.tv_sec >= 0) {
    ms = static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  ms += offset_.load();
  return ms < 0 ? 0 : ms;
}

std::optional<std::uint64_t> Clock::monotonic_ms() const noexcept {
  timespec ts{};
  // CLOCK_MONOTONIC does not advance while the system is suspended.
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return std::nullopt;
  // Rounds down: 2 s and 1,999,999 ns give 2001.
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

}  // namespace wf::app
