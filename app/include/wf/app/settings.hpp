// The settings file (settings.json in the data directory) and the one
// in-memory copy behind the settings lock. Settings hold no secrets.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wf/app/sync.hpp"
#include "wf/json.hpp"
#include "wf/json/members.hpp"

namespace wf::app {

struct BackupLog {
  std::optional<std::int64_t> last_backup_at;
  std::optional<std::int64_t> snoozed_until;
  bool operator==(const BackupLog&) const = default;
};

// A browser extension paired with this app: it signs its requests with the
// key whose public half is kept here. Nothing in it is secret.
struct BrowserPairing {
  std::string id;          // 32 hex digits
  std::string name;        // what the extension called itself ("Chromium on host")
  std::string public_key;  // base64 of the 32-byte Ed25519 public key
  std::int64_t paired_ms = 0;
  std::int64_t last_used_ms = 0;
  bool operator==(const BrowserPairing&) const = default;
};

struct Settings {
  std::uint64_t auto_lock_secs = 300;
  bool lock_on_blur = false;
  std::uint64_t clipboard_clear_secs = 20;
  bool keep_password_history = true;
  bool breach_check_enabled = false;
  std::map<std::string, std::uint64_t> seen_index_version;  // vault id -> highest index version
  bool update_check_enabled = false;
  bool biometric_enrolled = false;
  std::map<std::string, BackupLog> backup_log;  // vault id -> backup bookkeeping
  // Biometric unlock asks for the master password again this many days after the
  // last unlock (or enrolment) with it, whose time (wall clock, ms) is kept here.
  std::uint64_t quick_unlock_days = 14;
  std::optional<std::int64_t> last_password_unlock_at;
  // vault id -> the SSH key items the user offered to the agent on this device.
  // Kept here, not in the vault: offering is a choice about this machine's agent.
  std::map<std::string, std::vector<std::string>> ssh_agent_keys;
  // How long the last unlock's key derivation took here, for the lock screen.
  std::optional<std::uint64_t> unlock_ms;
  std::vector<BrowserPairing> browser_pairings;
  bool operator==(const Settings&) const = default;
};

// camelCase members in file order; map keys sorted.
json::Value to_json(const Settings& s);

// Strict decoding of the file text: every member optional, unknown members
// ignored, a wrong type (or a duplicate member, refused by the parser) fails
// the whole text. The result is not normalised.
std::expected<Settings, std::string> parse_settings(std::string_view text);

// autoLockSecs outside {0, 60, 300, 900, 1800, 3600} becomes 300;
// clipboardClearSecs is clamped to 5..300, quickUnlockDays to 1..365.
void normalise(Settings& s);

enum class SettingsStatus { missing, unreadable, loaded };

struct LoadedSettings {
  Settings settings;
  SettingsStatus status;
  std::optional<std::string> raw;  // the file's bytes when it exists but does not parse
};

// Reads, parses and normalises; defaults unless the status is loaded.
LoadedSettings load_settings(const std::filesystem::path& file);

// The settings_set argument: a missing member means its default, not the current value.
struct SettingsPatch {
  std::uint64_t auto_lock_secs = 300;
  bool lock_on_blur = false;
  std::uint64_t clipboard_clear_secs = 20;
  bool keep_password_history = true;
  std::uint64_t quick_unlock_days = 14;
};

// A missing member takes its default; a present one must have the right type.
constexpr auto fields_of(json::Tag<SettingsPatch>) {
  using P = SettingsPatch;
  return json::record<P>(
      "SettingsPatch", json::Order::declared,
      json::field<&P::auto_lock_secs>("autoLockSecs", json::optional),
      json::field<&P::lock_on_blur>("lockOnBlur", json::optional),
      json::field<&P::clipboard_clear_secs>("clipboardClearSecs", json::optional),
      json::field<&P::keep_password_history>("keepPasswordHistory", json::optional),
      json::field<&P::quick_unlock_days>("quickUnlockDays", json::optional));
}

// Sets the five user-facing members; the others are left as they are.
void apply_patch(Settings& s, const SettingsPatch& patch);

// The settings lock and the in-memory settings (one per application state).
class SettingsStore {
 public:
  explicit SettingsStore(std::filesystem::path file, Settings initial = {});

  // Start-up: loads <data_dir>/settings.json. An unparsable file's bytes are
  // kept in settings.json.unreadable unless that file already exists, so the
  // first bad version survives. The flag is true when the status is unreadable.
  static std::pair<std::unique_ptr<SettingsStore>, bool /*unreadable*/> open_at_startup(
      const std::filesystem::path& data_dir);

  // A copy under the settings lock; the defaults when the lock is poisoned.
  Settings snapshot();

  struct UpdateError {
    std::string text;  // "settings state is unavailable" or the write error's text
  };
  // Applies change to a copy, writes the copy to the file and then reloads the
  // file into memory (so normalisation applies), all under the lock. A failed
  // write leaves file and memory as they were. Answers the in-memory settings.
  std::expected<Settings, UpdateError> update(const std::function<void(Settings&)>& change);

  const std::filesystem::path& file() const noexcept { return file_; }
  Guarded<Settings>& guarded_for_test() noexcept { return settings_; }

 private:
  std::filesystem::path file_;
  Guarded<Settings> settings_;
};

}  // namespace wf::app
