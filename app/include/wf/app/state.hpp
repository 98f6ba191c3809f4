// The one application state: created once at start-up, shared by every
// command, the window-event handler and the background threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "wf/app/client_access.hpp"
#include "wf/app/clock.hpp"
#include "wf/app/platform.hpp"
#include "wf/app/settings.hpp"
#include "wf/app/staged_import.hpp"
#include "wf/app/sync.hpp"
#include "wf/crypto/secret.hpp"
#include "wf/vault/backup.hpp"
#include "wf/vault/stop.hpp"
#include "wf/vault/vault.hpp"

namespace wf::app {

inline constexpr std::string_view kProductName = "Wrenfold";
inline constexpr std::string_view kVersion = "0.1.2";
inline constexpr std::string_view kAppId = "com.tidewell.wrenfold";

enum class LockReason { manual, inactivity, sleep, app_hidden, screen_lock, restored };
std::string_view to_text(LockReason r) noexcept;

struct KdfCosts {
  std::uint32_t memory_kib;
  std::uint32_t iterations;
};

// What the keychain's support probe found.
enum class BiometricSupport { supported, no_access_control, missing_entitlement, refused };

enum class InstanceLock { taken, held_elsewhere, storage_error };

// The lock on `.lock` in the vault directory, held while this object lives
// (taken) and released, with the file removed, when it goes. Any other process
// that holds it answers held_elsewhere, whatever the file says.
class InstanceLockFile {
 public:
  InstanceLockFile() = default;
  InstanceLockFile(InstanceLockFile&& o) noexcept;
  InstanceLockFile& operator=(InstanceLockFile&& o) noexcept;
  ~InstanceLockFile();
  InstanceLock status() const noexcept { return status_; }

 private:
  void release() noexcept;
  friend InstanceLockFile acquire_instance_lock(const std::filesystem::path& vault_dir);
  InstanceLock status_ = InstanceLock::storage_error;
  int fd_ = -1;
  std::filesystem::path path_;
};

InstanceLockFile acquire_instance_lock(const std::filesystem::path& vault_dir);

class AppState {
 public:
  AppState(std::filesystem::path data_dir, std::unique_ptr<SettingsStore> settings,
           bool settings_unreadable, InstanceLockFile instance_lock,
           std::optional<vault::Vault> vault, Platform& platform, Clock& clock);
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const std::filesystem::path& data_dir() const noexcept { return data_dir_; }
  std::filesystem::path vault_dir() const { return data_dir_ / "vaults" / "default"; }
  bool settings_unreadable() const noexcept { return settings_unreadable_; }
  bool already_open() const noexcept { return already_open_; }
  SettingsStore& settings() noexcept { return *settings_; }
  Platform& platform() noexcept { return platform_; }
  Clock& clock() noexcept { return clock_; }

  // Lock order: session, then (inside it) pending reason; staged import only
  // after the session lock is released.
  Guarded<std::optional<vault::Vault>> session;
  Guarded<std::optional<LockReason>> pending_reason;
  Guarded<StagedImport> staged_import;
  // The last commit a Lock cut short, until the unlocked page asks for it (or
  // the next commit starts); taken alone or inside the session lock.
  Guarded<std::optional<InterruptedImport>> interrupted_import;

  // Counts Lock calls. Lock bumps it before it waits for the session lock, so a
  // long job that works without that lock (see LockWatch) stops at its next
  // chunk and the lock never waits for the job.
  std::uint64_t lock_count() const noexcept { return lock_count_.load(std::memory_order_acquire); }
  void note_lock() noexcept { lock_count_.fetch_add(1, std::memory_order_acq_rel); }
  // Counts a command's own ending of the session (a restore taking the vault out
  // of its slot) so that jobs on copied keys stop, but only if no Lock came
  // since `seen`: answers the new count for the command's own watch, or nothing.
  std::optional<std::uint64_t> note_own_lock(std::uint64_t seen) noexcept {
    if (lock_count_.compare_exchange_strong(seen, seen + 1, std::memory_order_acq_rel)) {
      return seen + 1;
    }
    return std::nullopt;
  }

  // Why start-up could not open the vault (unreadable or unsupported header); read
  // and written only while holding the session lock. Cleared when a vault is put back.
  std::optional<vault::VaultError> open_error;
  // What start-up repaired of a restore a crash interrupted, for the lock
  // screen's notice; read and written only while holding the session lock.
  // Cleared when a vault is put back (an unlock or a restore).
  vault::RestoreRepair restore_repair = vault::RestoreRepair::none;
  // Where this process's last restore set the previous vault aside, until the
  // user deletes or keeps it; under the session lock.
  std::optional<std::filesystem::path> restore_set_aside;
  // An unlock has the vault out of the slot; read and written only while
  // holding the session lock.
  bool unlock_running = false;

  // Serialises vault creation: a second create waits and then finds the first vault.
  std::mutex create_mutex;

  // A restore put a new vault folder in place of the one whose `.lock` this
  // process held: the lock moves to the new folder.
  void retake_instance_lock() { instance_lock_ = acquire_instance_lock(vault_dir()); }

  // The keychain's support probe runs once, under this mutex, so concurrent first
  // callers wait for its one answer; later callers reuse it.
  std::mutex biometric_probe_mutex;
  std::optional<BiometricSupport> biometric_support;  // under biometric_probe_mutex

  // Programs allowed to use the control socket, and what they took.
  ClientAccess clients;

  // Called by every Lock after the session has ended, outside the session lock:
  // what a server kept for the unlocked vault (parsed keys, address fields) is
  // emptied at the lock, not at its next request. Hooks must be quick and must
  // not take the session lock.
  void on_lock(std::function<void()> hook);
  void run_lock_hooks();

  // Starts the auto-lock watcher; it stops when the state is dropped.
  void start_watcher();

  // Costs for new keys instead of calibrating (set only by the test harness).
  std::optional<KdfCosts> kdf_override() const;
  void set_kdf_override(std::optional<KdfCosts> costs);

 private:
  std::filesystem::path data_dir_;
  std::unique_ptr<SettingsStore> settings_;
  bool settings_unreadable_;
  bool already_open_;
  InstanceLockFile instance_lock_;
  Platform& platform_;
  Clock& clock_;
  std::atomic<std::uint64_t> lock_count_{0};
  std::mutex lock_hooks_mu_;
  std::vector<std::function<void()>> lock_hooks_;
  mutable std::mutex kdf_mu_;
  std::optional<KdfCosts> kdf_override_;
  std::mutex watcher_mu_;
  std::condition_variable watcher_cv_;
  bool watcher_stop_ = false;
  std::thread watcher_;
};

// A long job's view of Lock: made while the job still holds the session lock
// and sees the vault unlocked, it answers whether any Lock came since. Jobs
// copy what they need (keys, entries), release the session lock, ask between
// chunks, and on a lock drop their copies and answer `locked`.
class LockWatch {
 public:
  explicit LockWatch(const AppState& state) noexcept : state_(&state), seen_(state.lock_count()) {}
  LockWatch(const AppState& state, std::uint64_t seen) noexcept : state_(&state), seen_(seen) {}
  std::uint64_t seen() const noexcept { return seen_; }
  bool locked_since() const noexcept { return state_->lock_count() != seen_; }
  // The form the vault layer's long operations take.
  vault::StopCheck stop_check() const {
    return [this] { return locked_since(); };
  }

 private:
  const AppState* state_;
  std::uint64_t seen_;
};

// The data directory: $XDG_DATA_HOME/<id>, else <home>/.local/share/<id>.
std::expected<std::filesystem::path, std::string> data_directory();

struct StartupError {
  std::string message;
};
// Setup steps: data directory, settings, instance lock, vault, state.
std::expected<std::unique_ptr<AppState>, StartupError> start_up(Platform& platform, Clock& clock);
std::expected<std::unique_ptr<AppState>, StartupError> start_up_in(
    const std::filesystem::path& data_dir, Platform& platform, Clock& clock);

// Lock (reason): ends the session, clears staged import rows, tells the window.
void lock_vault(AppState& state, LockReason reason);

// Stores a vault back in the slot after an unlock or create and answers the lock
// reason that arrived meanwhile (the vault is then locked again).
std::optional<LockReason> put_back(AppState& state, vault::Vault v);

// One pass of the auto-lock watcher over the two clocks' elapsed times.
struct WatcherClocks {
  std::uint64_t mono_ms;
  std::int64_t wall_ms;
};
bool slept_between(WatcherClocks before, WatcherClocks after) noexcept;
void watcher_pass(AppState& state, bool slept);

// Window events.
void on_focus_lost(AppState& state);

}  // namespace wf::app
