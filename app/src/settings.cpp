/*
 * Reads, checks and writes the application's settings as JSON and keeps the current copy in
 * memory. parse_settings turns text into Settings by way of the field tables, and load_settings
 * adds the file read before it and the range rules of normalise after it. SettingsStore holds one
 * copy behind a lock: snapshot copies it out, while update changes a copy, writes that to disk and
 * then reloads the file into memory. Loading has no error return: a missing or unreadable file
 * gives the defaults plus a status for the caller.
 */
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
constexpr std::uint64_t kQuickUnlockDaysMin = 1;
constexpr std::uint64_t kQuickUnlockDaysMax = 365;

}  // namespace

// Every member may be absent and keeps its default then; unknown ones are ignored.
// Written in table order, map keys sorted.
constexpr auto fields_of(json::Tag<BackupLog>) {
  return json::record<BackupLog>(
      "BackupLog", json::Order::document,
      json::field<&BackupLog::last_backup_at>("lastBackupAt", json::optional),
      json::field<&BackupLog::snoozed_until>("snoozedUntil", json::optional));
}

// Only the two times are marked optional; id, name and publicKey carry no such mark.
constexpr auto fields_of(json::Tag<BrowserPairing>) {
  using P = BrowserPairing;
  return json::record<P>("BrowserPairing", json::Order::document, json::field<&P::id>("id"),
                         json::field<&P::name>("name"), json::field<&P::public_key>("publicKey"),
                         json::field<&P::paired_ms>("pairedMs", json::optional),
                         json::field<&P::last_used_ms>("lastUsedMs", json::optional));
}

constexpr auto fields_of(json::Tag<Settings>) {
  using S = Settings;
  return json::record<S>(
      "Settings", json::Order::document,
      json::field<&S::auto_lock_secs>("autoLockSecs", json::optional),
      json::field<&S::lock_on_blur>("lockOnBlur", json::optional),
      json::field<&S::clipboard_clear_secs>("clipboardClearSecs", json::optional),
      json::field<&S::keep_password_history>("keepPasswordHistory", json::optional),
      json::field<&S::breach_check_enabled>("breachCheckEnabled", json::optional),
      json::field<&S::seen_index_version>("seenIndexVersion", json::optional),
      json::field<&S::update_check_enabled>("updateCheckEnabled", json::optional),
      json::field<&S::biometric_enrolled>("biometricEnrolled", json::optional),
      json::field<&S::backup_log>("backupLog", json::optional),
      json::field<&S::quick_unlock_days>("quickUnlockDays", json::optional),
      json::field<&S::last_password_unlock_at>("lastPasswordUnlockAt", json::optional),
      json::field<&S::ssh_agent_keys>("sshAgentKeys", json::optional),
      json::field<&S::unlock_ms>("unlockMs", json::omitted),
      json::field<&S::browser_pairings>("browserPairings", json::omitted));
}

json::Value to_json(const Settings& s) {
  return json::encode_value(s);
}

// Text that is not JSON returns the parser's message, and JSON that does not fit the table returns
// the decoder's. Ranges are not checked here; load_settings calls normalise for that.
std::expected<Settings, std::string> parse_settings(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::unexpected(doc.error().message);
  return json::decode<Settings>(*doc);
}

// Corrects out-of-range values silently. An auto-lock time must equal one of the listed choices,
// so 600 becomes 300 and not the nearest choice, while the other two are clamped: a clipboard time
// of 2 becomes 5, and 400 quick-unlock days become 365.
void normalise(Settings& s) {
  if (std::find(kAutoLockChoices.begin(), kAutoLockChoices.end(), s.auto_lock_secs) ==
      kAutoLockChoices.end()) {
    s.auto_lock_secs = 300;
  }
  s.clipboard_clear_secs = std::clamp(s.clipboard_clear_secs, kClipboardMin, kClipboardMax);
  s.quick_unlock_days = std::clamp(s.quick_unlock_days, kQuickUnlockDaysMin, kQuickUnlockDaysMax);
}

// The raw text is returned only when the file could be read but not parsed, which lets
// open_at_startup keep a copy of it. A failed read has no bytes to keep.
LoadedSettings load_settings(const std::filesystem::path& file) {
  auto bytes = vault::read_whole_file(file);
  if (!bytes) {
    // An absent file is the normal first start, so it is told apart from other read errors, which
    // count as unreadable.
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

// Copies just these five fields, so the rest of Settings survives a patch. Nothing is
// range-checked here; when this runs as the change given to SettingsStore::update, the reload
// there normalises the values.
void apply_patch(Settings& s, const SettingsPatch& patch) {
  s.auto_lock_secs = patch.auto_lock_secs;
  s.lock_on_blur = patch.lock_on_blur;
  s.clipboard_clear_secs = patch.clipboard_clear_secs;
  s.keep_password_history = patch.keep_password_history;
  s.quick_unlock_days = patch.quick_unlock_days;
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
    // symlink_status does not follow links, so even a dangling link under this name counts as
    // present. If the status cannot be determined, the type is not not_found either, and no copy
    // is written.
    const auto st = std::filesystem::symlink_status(keep, ec);
    if (st.type() == std::filesystem::file_type::not_found) {
      (void)vault::atomic_replace(keep, std::string_view(*loaded.raw));
    }
  }
  return {std::make_unique<SettingsStore>(std::move(file), std::move(loaded.settings)), unreadable};
}

// A poisoned lock gives the defaults instead of an error, so callers cannot tell the two apart.
Settings SettingsStore::snapshot() {
  auto lock = settings_.lock();
  if (lock.poisoned()) return Settings{};
  return *lock;
}

// The lock is held from the copy to the reload, so concurrent updates run one after another and
// none is lost. A poisoned lock is refused here, which keeps the defaults that snapshot would give
// from overwriting the file.
std::expected<Settings, SettingsStore::UpdateError> SettingsStore::update(
    const std::function<void(Settings&)>& change) {
  auto lock = settings_.lock();
  if (lock.poisoned()) return std::unexpected(UpdateError{"settings state is unavailable"});
  // The change works on a copy, so a failed write leaves the settings in memory as they were.
  Settings next = *lock;
  change(next);
  if (auto written = vault::atomic_replace(file_, json::encode_indented(next)); !written) {
    return std::unexpected(UpdateError{written.error().text()});
  }
  // Memory mirrors the file as it reads back, so normalisation applies to every write;
  // a file that vanished or does not parse gives the defaults.
  *lock = load_settings(file_).settings;
  return *lock;
}

}  // namespace wf::app
