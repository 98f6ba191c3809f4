#include "wf/app/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <system_error>

#include "wf/vault/fsio.hpp"

namespace wf::app {

namespace {

constexpr std::array<std::uint64_t, 6> kAutoLockChoices = {0, 60, 300, 900, 1800, 3600};
constexpr std::uint64_t kClipboardMin = 5;
constexpr std::uint64_t kClipboardMax = 300;

using Fail = std::unexpected<std::string>;

std::expected<std::uint64_t, std::string> as_u64(const json::Value& v, std::string_view name) {
  if (!v.is_uint()) return Fail(std::string(name) + ": expected an unsigned integer");
  return v.as_uint();
}

std::expected<bool, std::string> as_bool(const json::Value& v, std::string_view name) {
  if (!v.is_bool()) return Fail(std::string(name) + ": expected a boolean");
  return v.as_bool();
}

// Milliseconds or null.
std::expected<std::optional<std::int64_t>, std::string> as_millis(const json::Value& v,
                                                                  std::string_view name) {
  if (v.is_null()) return std::optional<std::int64_t>{};
  if (!v.is_int() || (v.is_uint() && v.as_uint() > static_cast<std::uint64_t>(
                                                       std::numeric_limits<std::int64_t>::max()))) {
    return Fail(std::string(name) + ": expected integer milliseconds or null");
  }
  return std::optional<std::int64_t>(v.as_int());
}

std::expected<BackupLog, std::string> parse_backup_log(const json::Value& v) {
  if (!v.is_object()) return Fail("backupLog: expected objects");
  BackupLog log;
  for (const auto& [key, value] : v.as_object()) {
    std::optional<std::int64_t>* slot = nullptr;
    if (key == "lastBackupAt") {
      slot = &log.last_backup_at;
    } else if (key == "snoozedUntil") {
      slot = &log.snoozed_until;
    } else {
      continue;
    }
    auto ms = as_millis(value, key);
    if (!ms) return Fail(ms.error());
    *slot = *ms;
  }
  return log;
}

}  // namespace

json::Value to_json(const Settings& s) {
  // Built member by member: GCC 12 misreads initializer lists of members under sanitizers.
  auto millis = [](const std::optional<std::int64_t>& ms) {
    return ms ? json::Value(*ms) : json::Value(nullptr);
  };
  json::Object seen;
  for (const auto& [id, version] : s.seen_index_version) seen.emplace_back(id, version);
  json::Object backups;
  for (const auto& [id, log] : s.backup_log) {
    json::Object entry;
    entry.emplace_back("lastBackupAt", millis(log.last_backup_at));
    entry.emplace_back("snoozedUntil", millis(log.snoozed_until));
    backups.emplace_back(id, std::move(entry));
  }
  json::Object out;
  out.emplace_back("autoLockSecs", s.auto_lock_secs);
  out.emplace_back("lockOnBlur", s.lock_on_blur);
  out.emplace_back("clipboardClearSecs", s.clipboard_clear_secs);
  out.emplace_back("keepPasswordHistory", s.keep_password_history);
  out.emplace_back("breachCheckEnabled", s.breach_check_enabled);
  out.emplace_back("seenIndexVersion", std::move(seen));
  out.emplace_back("updateCheckEnabled", s.update_check_enabled);
  out.emplace_back("biometricEnrolled", s.biometric_enrolled);
  out.emplace_back("backupLog", std::move(backups));
  return json::Value(std::move(out));
}

std::expected<Settings, std::string> parse_settings(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return Fail(doc.error().message);
  if (!doc->is_object()) return Fail("expected an object");

  Settings s;
  for (const auto& [key, v] : doc->as_object()) {
    std::optional<std::string> err;
    auto set_u64 = [&](std::uint64_t& out) {
      if (auto r = as_u64(v, key))
        out = *r;
      else
        err = r.error();
    };
    auto set_bool = [&](bool& out) {
      if (auto r = as_bool(v, key))
        out = *r;
      else
        err = r.error();
    };
    if (key == "autoLockSecs") {
      set_u64(s.auto_lock_secs);
    } else if (key == "lockOnBlur") {
      set_bool(s.lock_on_blur);
    } else if (key == "clipboardClearSecs") {
      set_u64(s.clipboard_clear_secs);
    } else if (key == "keepPasswordHistory") {
      set_bool(s.keep_password_history);
    } else if (key == "breachCheckEnabled") {
      set_bool(s.breach_check_enabled);
    } else if (key == "updateCheckEnabled") {
      set_bool(s.update_check_enabled);
    } else if (key == "biometricEnrolled") {
      set_bool(s.biometric_enrolled);
    } else if (key == "seenIndexVersion") {
      if (!v.is_object()) return Fail("seenIndexVersion: expected an object");
      for (const auto& [id, version] : v.as_object()) {
        auto r = as_u64(version, "seenIndexVersion");
        if (!r) return Fail(r.error());
        s.seen_index_version[id] = *r;
      }
    } else if (key == "backupLog") {
      if (!v.is_object()) return Fail("backupLog: expected an object");
      for (const auto& [id, entry] : v.as_object()) {
        auto r = parse_backup_log(entry);
        if (!r) return Fail(r.error());
        s.backup_log[id] = *r;
      }
    }
    if (err) return Fail(*err);
  }
  return s;
}

void normalise(Settings& s) {
  if (std::find(kAutoLockChoices.begin(), kAutoLockChoices.end(), s.auto_lock_secs) ==
      kAutoLockChoices.end()) {
    s.auto_lock_secs = 300;
  }
  s.clipboard_clear_secs = std::clamp(s.clipboard_clear_secs, kClipboardMin, kClipboardMax);
}

LoadedSettings load_settings(const std::filesystem::path& file) {
  auto bytes = vault::read_whole_file(file);
  if (!bytes) {
    const bool missing = bytes.error() == std::errc::no_such_file_or_directory;
    return {Settings{}, missing ? SettingsStatus::missing : SettingsStatus::unreadable,
            std::nullopt};
  }
  std::optional<std::string> raw(std::in_place, bytes->begin(), bytes->end());
  auto parsed = parse_settings(*raw);
  if (!parsed) return {Settings{}, SettingsStatus::unreadable, std::move(raw)};
  normalise(*parsed);
  return {std::move(*parsed), SettingsStatus::loaded, std::nullopt};
}

void apply_patch(Settings& s, const SettingsPatch& patch) {
  s.auto_lock_secs = patch.auto_lock_secs;
  s.lock_on_blur = patch.lock_on_blur;
  s.clipboard_clear_secs = patch.clipboard_clear_secs;
  s.keep_password_history = patch.keep_password_history;
}

SettingsStore::SettingsStore(std::filesystem::path file, Settings initial)
    : file_(std::move(file)), settings_(std::move(initial)) {}

std::pair<std::unique_ptr<SettingsStore>, bool> SettingsStore::open_at_startup(
    const std::filesystem::path& data_dir) {
  auto file = data_dir / "settings.json";
  auto loaded = load_settings(file);
  const bool unreadable = loaded.status == SettingsStatus::unreadable;
  if (loaded.raw) {
    // Keep only the first unreadable version; a failure to keep it does not stop start-up.
    const auto keep = data_dir / "settings.json.unreadable";
    std::error_code ec;
    const auto st = std::filesystem::symlink_status(keep, ec);
    if (st.type() == std::filesystem::file_type::not_found) {
      (void)vault::atomic_replace(keep, std::string_view(*loaded.raw));
    }
  }
  return {std::make_unique<SettingsStore>(std::move(file), std::move(loaded.settings)), unreadable};
}

Settings SettingsStore::snapshot() {
  auto lock = settings_.lock();
  if (lock.poisoned()) return Settings{};
  return *lock;
}

std::expected<Settings, SettingsStore::UpdateError> SettingsStore::update(
    const std::function<void(Settings&)>& change) {
  auto lock = settings_.lock();
  if (lock.poisoned()) return std::unexpected(UpdateError{"settings state is unavailable"});
  Settings next = *lock;
  change(next);
  if (auto written = vault::atomic_replace(file_, json::to_pretty_string(to_json(next)));
      !written) {
    return std::unexpected(UpdateError{written.error().text()});
  }
  // Memory mirrors the file as it reads back, so normalisation applies to every write;
  // a file that vanished or does not parse gives the defaults.
  *lock = load_settings(file_).settings;
  return *lock;
}

}  // namespace wf::app
