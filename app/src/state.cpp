#include "wf/app/state.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace wf::app {

namespace fs = std::filesystem;

std::string_view to_text(LockReason r) noexcept {
  switch (r) {
    case LockReason::manual: return "manual";
    case LockReason::inactivity: return "inactivity";
    case LockReason::sleep: return "sleep";
    case LockReason::app_hidden: return "appHidden";
  }
  return "manual";
}

AppState::AppState(fs::path data_dir, std::unique_ptr<SettingsStore> settings,
                   bool settings_unreadable, bool already_open, bool holds_instance_lock,
                   std::optional<vault::Vault> vault, Platform& platform, Clock& clock)
    : session(std::move(vault)),
      data_dir_(std::move(data_dir)),
      settings_(std::move(settings)),
      settings_unreadable_(settings_unreadable),
      already_open_(already_open),
      holds_instance_lock_(holds_instance_lock),
      platform_(platform),
      clock_(clock) {}

AppState::~AppState() {
  if (holds_instance_lock_) release_instance_lock(vault_dir());
}

std::optional<KdfCosts> AppState::kdf_override() const {
  std::lock_guard lk(kdf_mu_);
  return kdf_override_;
}

void AppState::set_kdf_override(std::optional<KdfCosts> costs) {
  std::lock_guard lk(kdf_mu_);
  kdf_override_ = costs;
}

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

std::expected<std::unique_ptr<AppState>, StartupError> start_up_in(const fs::path& data_dir,
                                                                   Platform& platform,
                                                                   Clock& clock) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) {
    return std::unexpected(
        StartupError{"could not create the application data directory: " + ec.message()});
  }
  auto [settings, unreadable] = SettingsStore::open_at_startup(data_dir);
  const fs::path vault_dir = data_dir / "vaults" / "default";
  InstanceLock lock = acquire_instance_lock(vault_dir);
  // Opening the vault at start-up arrives with the vault store; the slot stays empty until then.
  std::optional<vault::Vault> vault;
  return std::make_unique<AppState>(data_dir, std::move(settings), unreadable,
                                    lock == InstanceLock::held_elsewhere,
                                    lock == InstanceLock::taken, std::move(vault), platform, clock);
}

void lock_vault(AppState& state, LockReason reason) {
  bool was_unlocked = false;
  {
    auto slot = state.session.lock();
    if (!slot.poisoned()) {
      if (!slot->has_value()) {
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
  if (was_unlocked) state.platform().emit("vault:locked", json::Value(to_text(reason)));
}

void on_focus_lost(AppState& state) {
  if (state.settings().snapshot().lock_on_blur) lock_vault(state, LockReason::app_hidden);
}

}  // namespace wf::app
