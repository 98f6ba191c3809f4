// The parts of the clipboard copy behind wf/app/clipboard.hpp, on a given
// platform and with the timer start replaceable, so the clear rules can be
// exercised without waiting out real delays.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string_view>

#include "wf/app/errors.hpp"
#include "wf/app/platform.hpp"
#include "wf/crypto/secret.hpp"

namespace wf::app::clipboard {

// What one delayed clear needs. No copy of the value: the timer compares the
// clipboard with the last copied value, which a clear or a lock wipes at once.
struct PendingClear {
  std::uint64_t generation = 0;
  std::uint64_t delay_secs = 0;
};

// Starts the delayed clear; the default is a detached thread that waits out the
// delay (or a cancel) and then runs run_delayed_clear.
using TimerStart = std::function<void(Platform&, PendingClear)>;
void start_timer_thread(Platform& platform, PendingClear pending);

// Copy with clear: write, count, remember, announce, start the timer.
std::expected<void, CommandError> copy_with_clear(Platform& platform, std::string_view value,
                                                  ClipContent content, std::uint64_t delay_secs,
                                                  const TimerStart& start = start_timer_thread);
// Ends every timer thread's wait without its clear and returns once none runs.
void cancel_timers();
// Holds the delayed clears started from now on instead of waiting them out, or
// waits again; run_held_timers runs the held ones as if their delay had passed.
void hold_timers(bool hold);
void run_held_timers();
// What the timer does once its delay has passed.
void run_delayed_clear(Platform& platform, const PendingClear& pending);
// The clear-now rule used when the vault locks.
void clear_if_unchanged(Platform& platform);
// clipboard_clear: cancels pending clears and empties the clipboard whatever it holds.
void clear_now(Platform& platform);

// The open_url check: after leading white space, "http://" or "https://" in any case.
bool is_web_link(std::string_view value);

std::uint64_t copy_counter() noexcept;
std::optional<crypto::SecretString> last_copied();

}  // namespace wf::app::clipboard
