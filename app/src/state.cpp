/*
 * Builds the application state at start-up and decides when the vault gets locked. start_up_in
 * prepares the directories, settings, instance lock and vault, then starts a watcher thread that
 * samples two clocks about once a second and calls lock_vault after sleep or inactivity.
 * lock_vault ends the session, or leaves a pending reason if the vault is out of its slot;
 * put_back collects that reason when the vault returns. Where both are needed, the session lock is
 * taken before the pending-reason lock.
 */
#include "wf/app/state.hpp"

#include "wf/app/clipboard.hpp"
#include "wf/vault/backup.hpp"
#include "wf/vault/fsio.hpp"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

namespace wf::app {

namespace fs = std::filesystem;

// These strings are the payload of the "vault:locked" event, so changing one changes what its
// listeners receive. The final return covers a value outside the enumerators.
std::string_view to_text(LockReason r) noexcept {
  switch (r) {
    case LockReason::manual:
      return "manual";
    case LockReason::inactivity:
      return "inactivity";
    case LockReason::sleep:
      return "sleep";
    case LockReason::app_hidden:
      return "appHidden";
    case LockReason::screen_lock:
      return "screenLock";
    case LockReason::restored:
      return "restored";
  }
  return "manual";
}

// Members are initialised in the order the class declares them, not the order written here.
// already_open_ reads instance_lock, so it has to be declared ahead of instance_lock_, which moves
// from it.
AppState::AppState(fs::path data_dir, std::unique_ptr<SettingsStore> settings,
                   bool settings_unreadable, InstanceLockFile instance_lock,
                   std::optional<vault::Vault> vault, Platform& platform, Clock& clock)
    : session(std::move(vault)),
      data_dir_(std::move(data_dir)),
      settings_(std::move(settings)),
      settings_unreadable_(settings_unreadable),
      already_open_(instance_lock.status() == InstanceLock::held_elsewhere),
      instance_lock_(std::move(instance_lock)),
      platform_(platform),
      clock_(clock) {}

// The flag is set under the mutex so that the watcher cannot miss it between testing the flag and
// going to sleep. The join waits for a running pass, since the thread uses this object; joinable
// is false if the watcher was never started.
AppState::~AppState() {
  {
    std::lock_guard lk(watcher_mu_);
    watcher_stop_ = true;
  }
  watcher_cv_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

// The first sample is taken before the loop, so that the first pass already has an interval to
// judge. If the monotonic clock cannot be read, the thread ends.
void AppState::start_watcher() {
  watcher_ = std::thread([this] {
    auto read = [this]() -> std::optional<WatcherClocks> {
      auto mono = clock_.monotonic_ms();
      if (!mono) return std::nullopt;
      return WatcherClocks{*mono, clock_.wall_ms()};
    };
    auto before = read();
    if (!before) return;
    std::unique_lock lk(watcher_mu_);
    for (;;) {
      // A full second per pass, whatever wakes the wait early.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      if (watcher_cv_.wait_until(lk, until, [this] { return watcher_stop_; })) return;
      // The pass runs without the mutex, so the destructor can set the stop flag meanwhile; the
      // next wait tests the flag before sleeping.
      lk.unlock();
      auto after = read();
      if (!after) return;  // without clocks there is no automatic locking
      const bool slept = slept_between(*before, *after);
      // Each pass compares only with the one before it, so one sleep is reported once and small
      // clock drift does not add up.
      before = after;
      watcher_pass(*this, slept);
      lk.lock();
    }
  });
}

std::optional<KdfCosts> AppState::kdf_override() const {
  std::lock_guard lk(kdf_mu_);
  return kdf_override_;
}

void AppState::set_kdf_override(std::optional<KdfCosts> costs) {
  std::lock_guard lk(kdf_mu_);
  kdf_override_ = costs;
}

// An absolute XDG_DATA_HOME wins, then a non-empty HOME, then the home directory in the password
// database. With HOME=/home/u the result is /home/u/.local/share followed by kAppId.
std::expected<fs::path, std::string> data_directory() {
  // XDG: a relative XDG_DATA_HOME is invalid and ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return fs::path(xdg) / kAppId;
  }
  fs::path home;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != '\0') {
    home = h;
  } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  } else {
    return std::unexpected(std::string("no home directory"));
  }
  return home / ".local" / "share" / kAppId;
}

std::expected<std::unique_ptr<AppState>, StartupError> start_up(Platform& platform, Clock& clock) {
  auto dir = data_directory();
  if (!dir) return std::unexpected(StartupError{"no application data directory: " + dir.error()});
  return start_up_in(*dir, platform, clock);
}

// Only a failure to make the data directory stops start-up. Settings and vault problems are
// recorded in the state, so the application still opens and can show them.
std::expected<std::unique_ptr<AppState>, StartupError> start_up_in(const fs::path& data_dir,
                                                                   Platform& platform,
                                                                   Clock& clock) {
  // The data directory and the vault directory are the owner's alone from the
  // moment they exist.
  if (auto made = vault::make_private_dirs(data_dir); !made) {
    return std::unexpected(StartupError{"could not create the application data directory: " +
                                        made.error().io_error().message()});
  }
  auto [settings, unreadable] = SettingsStore::open_at_startup(data_dir);
  const fs::path vault_dir = data_dir / "vaults" / "default";
  // Before the vault folder is made or opened: a restore that a crash cut off
  // may have left the vault under its set-aside name. A failure here leaves
  // everything for the next start; the vault opens or says why it cannot.
  const auto repaired = vault::repair_interrupted_restore(vault_dir);
  (void)vault::make_private_dirs(vault_dir);  // a failure shows when the vault is written
  InstanceLockFile lock = acquire_instance_lock(vault_dir);
  std::optional<vault::Vault> vault;
  std::optional<vault::VaultError> open_error;
  // Having no vault yet is an ordinary outcome: both vault and open_error stay empty. Any other
  // error is kept for the state.
  if (auto opened = vault::open_vault(vault_dir)) {
    vault = std::move(*opened);
  } else if (!(opened.error() == vault::VaultError::Kind::no_vault)) {
    open_error = opened.error();
  }
  auto state = std::make_unique<AppState>(data_dir, std::move(settings), unreadable,
                                          std::move(lock), std::move(vault), platform, clock);
  state->open_error = open_error;
  if (repaired) state->restore_repair = *repaired;
  // Started last, because from here on another thread shares the state and the plain fields set
  // above must already be in place.
  state->start_watcher();
  return state;
}

// Returns a vault to the slot after work that took it out. If a lock was asked for meanwhile, say
// for sleep, the vault goes back with its session ended and that reason is returned; otherwise the
// result is empty. An empty result also comes from a poisoned slot, where the vault is not stored.
std::optional<LockReason> put_back(AppState& state, vault::Vault v) {
  auto slot = state.session.lock();
  state.unlock_running = false;
  if (slot.poisoned()) return std::nullopt;  // v is dropped (and its keys wiped)
  std::optional<LockReason> reason;
  {
    // Reading and clearing happen while the session lock is held, so a concurrent lock_vault
    // either left its reason before this or finds the vault back in the slot.
    auto pending = state.pending_reason.lock();
    reason = *pending;
    pending->reset();
  }
  if (reason) v.end_session();
  *slot = std::move(v);
  state.open_error.reset();
  state.restore_repair = vault::RestoreRepair::none;
  return reason;
}

// Detects sleep by wall time running ahead of monotonic time by 20 seconds or more. With 1,000 ms
// monotonic and 21,000 ms wall, the gap is 20,000 ms, 20 whole seconds, and counts; a gap of
// 19,999 ms rounds down to 19 and does not. A clock that went backwards counts as no time passed.
bool slept_between(WatcherClocks before, WatcherClocks after) noexcept {
  const std::uint64_t mono = after.mono_ms >= before.mono_ms ? after.mono_ms - before.mono_ms : 0;
  const std::uint64_t wall = after.wall_ms >= before.wall_ms
                                 ? static_cast<std::uint64_t>(after.wall_ms - before.wall_ms)
                                 : 0;
  if (wall < mono) return false;
  return (wall - mono) / 1000 > 19;
}

// The idle test holds the session lock only in its own block, because lock_vault takes that lock
// itself.
void watcher_pass(AppState& state, bool slept) {
  const Settings settings = state.settings().snapshot();
  if (slept) {
    lock_vault(state, LockReason::sleep);
    return;
  }
  bool idle = false;
  {
    auto slot = state.session.lock();
    if (slot.poisoned()) return;
    if (slot->has_value() && (*slot)->unlocked()) {
      const std::int64_t now = state.clock().wall_ms();
      const std::int64_t idle_ms = now - (*slot)->session->last_activity;
      // Normalised settings keep this small; guard the multiplication anyway.
      if (settings.auto_lock_secs <= static_cast<std::uint64_t>(INT64_MAX / 1000)) {
        idle = idle_ms >= static_cast<std::int64_t>(settings.auto_lock_secs) * 1000;
      }
    }
  }
  if (idle) lock_vault(state, LockReason::inactivity);
}

void AppState::on_lock(std::function<void()> hook) {
  std::lock_guard lk(lock_hooks_mu_);
  lock_hooks_.push_back(std::move(hook));
}

// The hooks run from a copy with the mutex released, so a hook may call on_lock without deadlock;
// what it adds first runs at the next lock.
void AppState::run_lock_hooks() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lk(lock_hooks_mu_);
    hooks = lock_hooks_;
  }
  for (const auto& hook : hooks) hook();
}

// Can be called in any state. Staged imports are dropped and hooks run even if nothing was
// unlocked, but the clipboard is cleared and the event sent only when this call ended a session,
// so a repeated lock sends no second event.
void lock_vault(AppState& state, LockReason reason) {
  // First, so a job working on a copy of the keys stops before we wait.
  state.note_lock();
  bool was_unlocked = false;
  {
    auto slot = state.session.lock();
    if (!slot.poisoned()) {
      if (!slot->has_value()) {
        // An empty slot may mean that an unlock has the vault out, so the reason is left for
        // put_back. The first reason stands: sleep followed by inactivity stays sleep.
        auto pending = state.pending_reason.lock();
        if (!pending->has_value()) *pending = reason;
      } else if ((*slot)->unlocked()) {
        (*slot)->end_session();
        was_unlocked = true;
      }
    }
  }
  {
    auto staged = state.staged_import.lock();
    staged->clear();
  }
  state.run_lock_hooks();
  if (was_unlocked) {
    clear_clipboard_if_unchanged(state);
    state.platform().emit("vault:locked", json::Value(to_text(reason)));
  }
}

void on_focus_lost(AppState& state) {
  if (state.settings().snapshot().lock_on_blur) lock_vault(state, LockReason::app_hidden);
}

}  // namespace wf::app
