// Clipboard copies with a delayed clear. The last copied value and the copy
// counter are process-wide and outlive any one application state; each delayed
// clear runs on a detached thread of its own that shares them through a
// reference-counted block, so a timer still sleeping when the state goes (or
// while static objects are destroyed at exit) never reaches freed memory. The
// platform a timer uses is the shells' to end: they cancel the timers first.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "clipboard_internal.hpp"
#include "wf/app/clipboard.hpp"
#include "wf/crypto/text.hpp"

namespace wf::app {

namespace clipboard {

namespace {

struct Shared {
  std::mutex mu;
  std::optional<crypto::SecretString> last;  // wipes itself when replaced or reset
  std::atomic<std::uint64_t> counter{0};
  // Timer threads: how many have not finished, and the cancellation round they
  // started in (a cancel ends the round and wakes them).
  std::condition_variable timers_cv;
  std::uint64_t timers_running = 0;
  std::uint64_t timer_round = 0;
  // Test harness: delayed clears are held here instead of waited out, until run.
  bool hold = false;
  std::vector<std::pair<Platform*, PendingClear>> held;
};

const std::shared_ptr<Shared>& shared() {
  static const std::shared_ptr<Shared> s = std::make_shared<Shared>();
  return s;
}

// Forgets the last copied value, unless a newer copy has replaced it meanwhile.
void forget_if(Shared& s, std::string_view value) {
  std::lock_guard lk(s.mu);
  if (s.last && s.last->view() == value) s.last.reset();
}

bool holds(const std::optional<crypto::SecretString>& clip, std::string_view value) {
  return clip.has_value() && clip->view() == value;
}

constexpr std::string_view kCopied = "clipboard:copied";
constexpr std::string_view kCleared = "clipboard:cleared";
constexpr std::string_view kClearFailed = "clipboard:clear-failed";

// The timer keeps no copy of the value: it compares against the one record of
// the last copy, so a clear or a lock that forgets the value wipes its only copy.
void delayed_clear(Shared& s, Platform& platform, const PendingClear& pending) {
  if (s.counter.load() != pending.generation) return;  // a newer copy or a clear took over
  std::optional<crypto::SecretString> last;
  {
    std::lock_guard lk(s.mu);
    last = s.last;
  }
  if (!last) return;  // forgotten: what the clipboard holds is no longer our copy
  std::optional<crypto::SecretString> clip;
  if (!platform.clipboard_read(clip)) {
    platform.emit(kClearFailed, json::Value());
    return;
  }
  if (!holds(clip, last->view())) return;  // the user copied something else
  // Claim the clear; a copy that got in since the check above keeps its value.
  std::uint64_t expected = pending.generation;
  if (!s.counter.compare_exchange_strong(expected, expected + 1)) return;
  (void)platform.clipboard_write("", ClipContent::plain);  // a failed write counts as cleared
  forget_if(s, last->view());
  platform.emit(kCleared, json::Value());
}

bool starts_with_ascii_nocase(std::string_view s, std::string_view prefix) noexcept {
  return crypto::equals_ascii_nocase(s.substr(0, prefix.size()), prefix);
}

}  // namespace

// Only plain web links are handed to the opener; the check looks at a trimmed,
// lower-cased view, and the opener gets the value exactly as stored.
bool is_web_link(std::string_view value) {
  const std::string_view t = crypto::trim_start(value);
  return starts_with_ascii_nocase(t, "http://") || starts_with_ascii_nocase(t, "https://");
}

std::expected<void, CommandError> copy_with_clear(Platform& platform, std::string_view value,
                                                  ClipContent content, std::uint64_t delay_secs,
                                                  const TimerStart& start) {
  if (!platform.clipboard_write(value, content)) {
    return std::unexpected(
        CommandError::record("clipboard_error", "The clipboard could not be written."));
  }
  const auto& s = shared();
  std::uint64_t generation = 0;
  {
    // Counted and recorded together, so a timer that sees its generation sees its value.
    std::lock_guard lk(s->mu);
    generation = s->counter.fetch_add(1) + 1;
    s->last = crypto::SecretString(value);
  }
  platform.emit(kCopied, json::Value(delay_secs));
  start(platform, PendingClear{generation, delay_secs});
  return {};
}

void start_timer_thread(Platform& platform, PendingClear pending) {
  // The thread holds its own reference: the static one may be gone by the time it wakes.
  std::shared_ptr<Shared> keep = shared();
  std::uint64_t round = 0;
  {
    std::lock_guard lk(keep->mu);
    if (keep->hold) {
      keep->held.emplace_back(&platform, std::move(pending));
      return;
    }
    round = keep->timer_round;
    ++keep->timers_running;
  }
  auto finished = [](Shared& s) {
    std::lock_guard lk(s.mu);
    --s.timers_running;
    s.timers_cv.notify_all();
  };
  try {
    std::thread([&platform, keep, round, finished, p = std::move(pending)]() mutable {
      bool cancelled = false;
      {
        std::unique_lock lk(keep->mu);
        // The steady clock, as sleep_for; a spurious or signal wake-up waits on.
        cancelled = keep->timers_cv.wait_for(lk, std::chrono::seconds(p.delay_secs),
                                             [&] { return keep->timer_round != round; });
      }
      if (!cancelled) delayed_clear(*keep, platform, p);
      finished(*keep);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the copy stands, and the clear at the next lock or
    // clipboard_clear still applies.
    finished(*keep);
  }
}

void cancel_timers() {
  const auto& s = shared();
  std::unique_lock lk(s->mu);
  s->held.clear();
  ++s->timer_round;
  s->timers_cv.notify_all();
  s->timers_cv.wait(lk, [&] { return s->timers_running == 0; });
}

void hold_timers(bool hold) {
  const auto& s = shared();
  std::lock_guard lk(s->mu);
  s->hold = hold;
}

void run_held_timers() {
  const auto& s = shared();
  std::vector<std::pair<Platform*, PendingClear>> due;
  {
    std::lock_guard lk(s->mu);
    due.swap(s->held);
  }
  for (auto& [platform, pending] : due) delayed_clear(*s, *platform, pending);
}

void run_delayed_clear(Platform& platform, const PendingClear& pending) {
  delayed_clear(*shared(), platform, pending);
}

void clear_if_unchanged(Platform& platform) {
  const auto& s = shared();
  std::optional<crypto::SecretString> last;
  {
    std::lock_guard lk(s->mu);
    last = s->last;
  }
  if (!last) return;
  std::optional<crypto::SecretString> clip;
  if (!platform.clipboard_read(clip)) {
    platform.emit(kClearFailed, json::Value());
    return;  // the value stays recorded for the next attempt
  }
  const bool unchanged = holds(clip, last->view());
  if (unchanged)
    (void)platform.clipboard_write("", ClipContent::plain);  // a failed write counts as cleared
  forget_if(*s, last->view());
  if (unchanged) {
    s->counter.fetch_add(1);
    platform.emit(kCleared, json::Value());
  }
}

void clear_now(Platform& platform) {
  const auto& s = shared();
  s->counter.fetch_add(1);
  {
    std::lock_guard lk(s->mu);
    s->last.reset();
  }
  (void)platform.clipboard_write("", ClipContent::plain);
}

std::uint64_t copy_counter() noexcept {
  return shared()->counter.load();
}

std::optional<crypto::SecretString> last_copied() {
  const auto& s = shared();
  std::lock_guard lk(s->mu);
  return s->last;
}

}  // namespace clipboard

std::expected<void, CommandError> copy_to_clipboard(AppState& state, std::string_view value,
                                                    ClipContent content) {
  const std::uint64_t delay = state.settings().snapshot().clipboard_clear_secs;
  return clipboard::copy_with_clear(state.platform(), value, content, delay);
}

void clear_clipboard_if_unchanged(AppState& state) {
  clipboard::clear_if_unchanged(state.platform());
}

void cancel_clipboard_timers() {
  clipboard::cancel_timers();
}

void hold_clipboard_timers(bool hold) {
  clipboard::hold_timers(hold);
}

void run_held_clipboard_timers() {
  clipboard::run_held_timers();
}

}  // namespace wf::app
