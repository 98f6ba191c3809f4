// The core's clocks. The wall clock can be shifted by tests (the bridge's
// `clock` control) to simulate sleep or a clock change; the monotonic clock
// (which stands still while the machine sleeps) cannot.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace wf::app {

class Clock {
 public:
  // Milliseconds since the Unix epoch; 0 when the clock reads before the epoch.
  std::int64_t wall_ms() const noexcept;
  // Monotonic milliseconds; nothing if the clock cannot be read.
  std::optional<std::uint64_t> monotonic_ms() const noexcept;

  void set_wall_offset_ms(std::int64_t offset) noexcept { offset_.store(offset); }

 private:
  std::atomic<std::int64_t> offset_{0};
};

}  // namespace wf::app
