// Copying to the clipboard with a delayed clear, and the clear-now rule that
// Lock uses. The last copied value and the copy counter are process-wide.
#pragma once

#include <expected>
#include <string_view>

#include "wf/app/errors.hpp"
#include "wf/app/state.hpp"

namespace wf::app {

// Writes the value, remembers it as the last copied value, sends "clipboard:copied" and
// starts the delayed-clear timer thread. Failure: clipboard_error.
std::expected<void, CommandError> copy_to_clipboard(AppState& state, std::string_view value,
                                                    ClipContent content);
// Clears the clipboard now if it still holds the last copied value (sends
// "clipboard:cleared" or "clipboard:clear-failed").
void clear_clipboard_if_unchanged(AppState& state);
// Stops the delayed clears still waiting (their clear does not happen) and
// returns once no timer thread uses a platform; shells call it before their
// platform goes.
void cancel_clipboard_timers();
// For the test harness: delayed clears started while held wait for
// run_held_clipboard_timers instead of their delay; a cancel drops them.
void hold_clipboard_timers(bool hold);
void run_held_clipboard_timers();

}  // namespace wf::app
