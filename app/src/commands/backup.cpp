// Encrypted backups: make one, check one, restore one, and the reminder to
// make them.
#include <array>
#include <chrono>
#include <cstdio>
#include <limits>

#include "commands/commands.hpp"
#include "items/access.hpp"
#include "wf/vault/backup.hpp"

namespace wf::app::commands {

namespace fs = std::filesystem;

namespace {

using vault::VaultError;
using K = VaultError::Kind;

constexpr std::string_view kCreateTitle = "Save encrypted backup";
constexpr std::string_view kVerifyTitle = "Verify backup";
constexpr std::string_view kRestoreTitle = "Restore backup";
constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kSnoozeMs = 3 * kDayMs;
constexpr std::int64_t kDueAfterMs = 14 * kDayMs;

const std::vector<FileFilter>& backup_filter() {
  static const std::vector<FileFilter> filters = {{"Wrenfold backup", {"wfbak"}}};
  return filters;
}

struct CreateArgs {
  std::optional<crypto::SecretString> master_password;
  std::optional<crypto::SecretString> backup_passphrase;
};
constexpr auto fields_of(json::Tag<CreateArgs>) {
  return json::record<CreateArgs>(
      "CreateArgs", json::Order::declared,
      json::field<&CreateArgs::master_password>("masterPassword", json::optional),
      json::field<&CreateArgs::backup_passphrase>("backupPassphrase", json::optional));
}

struct PassphraseArgs {
  crypto::SecretString passphrase;
};
constexpr auto fields_of(json::Tag<PassphraseArgs>) {
  return json::record<PassphraseArgs>("PassphraseArgs", json::Order::declared,
                                      json::field<&PassphraseArgs::passphrase>("passphrase"));
}

struct RestoreArgs {
  crypto::SecretString passphrase;
  bool replace_existing = false;
};
constexpr auto fields_of(json::Tag<RestoreArgs>) {
  return json::record<RestoreArgs>("RestoreArgs", json::Order::declared,
                                   json::field<&RestoreArgs::passphrase>("passphrase"),
                                   json::field<&RestoreArgs::replace_existing>("replaceExisting"));
}

// Today in UTC as YYYY-MM-DD; a clock before the epoch counts as 1970-01-01.
std::string date_stamp(std::int64_t now_ms) {
  using namespace std::chrono;
  const sys_days day =
      floor<days>(sys_time<milliseconds>(milliseconds(std::max<std::int64_t>(now_ms, 0))));
  const year_month_day ymd(day);
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return out;
}

json::Value info_json(const vault::BackupInfo& info, bool same_vault) {
  return json::Value::object({{"createdAt", info.created_at},
                              {"itemCount", info.item_count},
                              {"fileCount", info.file_count},
                              {"objectCount", info.object_count},
                              {"totalBytes", info.total_bytes},
                              {"sameVault", same_vault}});
}

// The log never moves backwards, and a backup ends any snooze. Not saving it is
// not the caller's failure: the backup itself exists.
void record_backup(AppState& state, const std::string& vault_id, std::int64_t created_at) {
  (void)state.settings().update([&](Settings& s) {
    BackupLog& log = s.backup_log[vault_id];
    if (!log.last_backup_at || *log.last_backup_at < created_at) log.last_backup_at = created_at;
    log.snoozed_until.reset();
  });
}

// A backup that found the vault changed at its end starts over, this many
// times in all, before it gives up.
constexpr int kCreateAttempts = 3;

struct Made {
  vault::BackupInfo info;
  std::string vault_id;
};

// The archive is written without the session lock, so a lock never waits for
// it: brief holds of the lock copy what it needs (the header, the backup key,
// the counts and the index version) and, once the archive is complete, check
// that the vault is still unlocked and that its index version (bumped by every
// index save, which every change to the vault's objects ends with) and header
// are those the archive was started with. Only then does the archive replace
// the destination: it is the vault as it stood at one moment. A vault changed
// meanwhile makes the attempt start over.
std::expected<std::optional<Made>, CommandError> make_backup(AppState& state, CreateArgs& args) {
  const std::int64_t now = state.clock().wall_ms();
  auto chosen =
      state.platform().save_file(kCreateTitle, "Wrenfold-" + date_stamp(now) + ".wfbak", {});
  if (!chosen) return std::nullopt;
  auto dest = writable_destination(state, std::move(chosen));
  if (!dest) return std::unexpected(std::move(dest.error()));
  if (args.backup_passphrase && !args.master_password) {
    return std::unexpected(CommandError::record(
        "master_password_required",
        "Sealing a backup with its own passphrase needs your master password too."));
  }
  // Calibrated before the session lock is taken.
  const std::optional<vault::NewKeyCosts> costs =
      args.backup_passphrase ? std::optional(new_key_costs(state)) : std::nullopt;

  std::optional<LockWatch> watch;
  vault::VaultHeader header;
  crypto::Key key;
  Made made;
  fs::path dir;
  {
    auto slot = state.session.lock();
    auto v = items::unlocked_vault(state, slot);
    if (!v) return std::unexpected(std::move(v.error()));
    watch.emplace(state);
    header = (*v)->header;
    made.vault_id = header.vault_id;
    dir = (*v)->dir;
    if (!costs) key = (*v)->session->keys.backup();
  }

  // Both derivations (the master password's check and the passphrase's key)
  // run on a copy of the header, outside the session lock.
  std::optional<vault::ResealedHeader> sealed;
  if (costs) {
    auto r = vault::reseal_header(header, args.master_password->bytes(),
                                  args.backup_passphrase->bytes(), *costs);
    if (!r) {
      if (r.error() == K::weak_master_password) {
        return std::unexpected(
            CommandError::record("weak_master_password", "That backup passphrase is too short."));
      }
      return std::unexpected(CommandError(r.error()));
    }
    sealed = std::move(*r);
    if (watch->locked_since()) return std::unexpected(VaultError(K::locked));
  }
  const crypto::Key& backup_key = sealed ? sealed->keys.backup() : key;

  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::uint64_t version = 0, item_count = 0, file_count = 0;
    {
      auto slot = state.session.lock();
      auto v = items::unlocked_vault(state, slot);
      if (!v) return std::unexpected(std::move(v.error()));
      if (watch->locked_since()) return std::unexpected(VaultError(K::locked));
      const auto& index = (*v)->session->index;
      version = index.version;
      item_count = index.entries.size();
      file_count = index.files.size();
      if (!sealed) header = (*v)->header;
    }
    const std::string header_text = sealed ? std::string() : vault::serialize_header(header);
    auto still_current = [&]() -> std::expected<void, VaultError> {
      auto slot = state.session.lock();
      if (slot.poisoned() || !slot->has_value() || !(*slot)->unlocked() || watch->locked_since()) {
        return std::unexpected(VaultError(K::locked));
      }
      const vault::Vault& v = **slot;
      if (v.session->index.version != version ||
          (!sealed && vault::serialize_header(v.header) != header_text)) {
        return std::unexpected(vault::backup_vault_changed());
      }
      return {};
    };
    auto info = vault::write_backup(dir, sealed ? sealed->header : header, backup_key, item_count,
                                    file_count, *dest, state.clock().wall_ms(), watch->stop_check(),
                                    still_current);
    if (info) {
      made.info = *info;
      return made;
    }
    if (!vault::is_backup_vault_changed(info.error())) {
      return std::unexpected(CommandError(info.error()));
    }
  }
  return std::unexpected(CommandError::record(
      "storage_error", "The vault kept changing while the backup was written. Try again."));
}

Outcome backup_create(Context& ctx, CreateArgs& args) {
  AppState& state = ctx.state;
  auto made = make_backup(state, args);
  if (args.master_password) args.master_password->clear();
  if (args.backup_passphrase) args.backup_passphrase->clear();
  if (!made) return std::unexpected(std::move(made.error()));
  if (!*made) return json::Value();  // the dialog was cancelled
  record_backup(state, (*made)->vault_id, (*made)->info.created_at);
  return info_json((*made)->info, true);
}

Outcome backup_verify(Context& ctx, PassphraseArgs& args) {
  AppState& state = ctx.state;
  auto path = local_path(state.platform().pick_file(kVerifyTitle, backup_filter()));
  if (!path) return json::Value();
  std::optional<std::string> current;
  {
    auto slot = state.session.lock();
    if (!slot.poisoned() && slot->has_value()) current = (*slot)->header.vault_id;
  }
  // One read serves both answers: a file that fails it is not structurally
  // valid, and that failure is the command's error.
  auto file = vault::read_backup(*path);
  auto checked = [&]() -> std::expected<vault::BackupInfo, VaultError> {
    if (!file) return std::unexpected(file.error());
    auto keys = vault::unlock_backup(*file, args.passphrase.bytes());
    if (!keys) return std::unexpected(keys.error());
    auto c = vault::check_manifest(*file, *keys);
    if (!c) return std::unexpected(c.error());
    return c->info;
  }();
  args.passphrase.clear();
  if (!checked) return std::unexpected(CommandError(checked.error()));
  const bool same = current && *current == file->header().vault_id;
  return json::Value::object(
      {{"structurallyValid", true}, {"info", info_json(*checked, same)}, {"path", path->string()}});
}

// A restore's refusals in the words the restore screen shows.
CommandError restore_error(const vault::RestoreFailure& f) {
  using Stage = vault::RestoreFailure::Stage;
  switch (f.stage) {
    case Stage::vault_exists:
      return CommandError::record(
          "vault_exists",
          "A vault already exists on this computer. Restoring will set it aside first — "
          "confirm to continue.");
    case Stage::set_aside:
      return CommandError::record("storage_error", "The existing vault could not be set aside.");
    case Stage::other:
      break;
  }
  if (f.error == K::storage && f.error.io_error() == std::errc::not_supported) {
    return CommandError::record("storage_error",
                                "That is not a regular file, so it cannot be restored from.");
  }
  return CommandError(f.error);
}

Outcome backup_restore(Context& ctx, RestoreArgs& args) {
  AppState& state = ctx.state;
  auto path = local_path(state.platform().pick_file(kRestoreTitle, backup_filter()));
  if (!path) return json::Value();
  // Only the copy that holds the instance lock may replace the vault folder.
  if (state.already_open()) {
    args.passphrase.clear();
    return std::unexpected(VaultError(K::already_open));
  }
  // One restore or creation at a time.
  std::lock_guard serial(state.create_mutex);

  // A lock from here on stops the restore.
  std::optional<LockWatch> watch;
  {
    auto slot = state.session.lock();
    if (slot.poisoned()) return std::unexpected(CommandError::state_unavailable());
    watch.emplace(state);
  }
  // The archive is read, unlocked (the key derivation) and checked whole
  // while the vault stays in its slot and its folder untouched: a wrong
  // passphrase or a damaged file changes nothing.
  auto source =
      vault::open_restore(*path, args.passphrase.bytes(), state.vault_dir(), args.replace_existing);
  args.passphrase.clear();
  if (!source) return std::unexpected(restore_error(source.error()));

  // The open vault leaves its slot for the writing and the swap, as for an
  // unlock: no command may write into the folder meanwhile; they answer
  // locked. It leaves locked, its keys wiped now: a lock during the restore
  // finds no session to end, and none comes back.
  std::optional<vault::Vault> taken;
  bool was_unlocked = false;
  {
    auto slot = state.session.lock();
    if (slot.poisoned()) return std::unexpected(CommandError::state_unavailable());
    if (state.unlock_running || watch->locked_since()) {
      return std::unexpected(VaultError(K::locked));
    }
    // Counted as a lock: file jobs working on copied keys stop now rather
    // than write into a folder that is about to be swapped out.
    auto own = state.note_own_lock(watch->seen());
    if (!own) return std::unexpected(VaultError(K::locked));
    watch.emplace(state, *own);
    if (slot->has_value()) {
      was_unlocked = (*slot)->unlocked();
      (*slot)->end_session();
      taken = std::move(**slot);
      slot->reset();
    }
    state.unlock_running = true;
  }
  {
    auto staged = state.staged_import.lock();
    staged->clear();
  }

  auto restored = vault::restore_checked(*source, state.vault_dir(), args.replace_existing,
                                         date_stamp(state.clock().wall_ms()), watch->stop_check());

  if (!restored) {
    // A swap that could not be undone on the spot leaves its marker: the
    // same repair as at start-up puts the previous folder back now.
    (void)vault::repair_interrupted_restore(state.vault_dir());
    std::optional<LockReason> reason;
    if (taken) {
      reason = put_back(state, std::move(*taken));
    } else {
      auto slot = state.session.lock();
      state.unlock_running = false;
    }
    if (!reason && was_unlocked) reason = LockReason::manual;
    if (reason) announce_lock(state, *reason);
    return std::unexpected(restore_error(restored.error()));
  }

  state.retake_instance_lock();
  auto opened = vault::open_vault(state.vault_dir());
  taken.reset();
  {
    auto staged = state.staged_import.lock();
    staged->clear();
  }
  if (!opened) {
    auto slot = state.session.lock();
    state.unlock_running = false;
    state.open_error = opened.error();
    return std::unexpected(CommandError(opened.error()));
  }
  {
    auto slot = state.session.lock();
    // Only a vault set aside is offered for deletion, not the scratch folder of an empty one.
    state.restore_set_aside.reset();
    if (restored->set_aside && restored->set_aside->filename().string().starts_with("replaced-")) {
      state.restore_set_aside = restored->set_aside;
    }
  }
  (void)put_back(state, std::move(*opened));  // arrives locked: a lock meanwhile changes nothing
  record_backup(state, restored->header.vault_id, restored->info.created_at);
  // The lock screen's mirror of enrolment follows the restored header.
  const bool enrolled = restored->header.bio_wrapped_mvk.has_value();
  if (state.settings().snapshot().biometric_enrolled != enrolled) {
    (void)state.settings().update([&](Settings& s) { s.biometric_enrolled = enrolled; });
  }
  announce_lock(state, LockReason::restored);
  return info_json(restored->info, false);
}

// The vault's id and whether it holds anything, under the session lock.
struct VaultFacts {
  std::string vault_id;
  bool holds_anything = false;
};
std::expected<VaultFacts, CommandError> vault_facts(AppState& state) {
  return items::with_unlocked_vault(
      state, [](vault::Vault& v) -> std::expected<VaultFacts, CommandError> {
        const auto& index = v.session->index;
        return VaultFacts{v.header.vault_id, !index.entries.empty() || !index.files.empty()};
      });
}

Outcome backup_reminder(Context& ctx, NoArgs&) {
  AppState& state = ctx.state;
  auto facts = vault_facts(state);
  if (!facts) return std::unexpected(std::move(facts.error()));
  const Settings settings = state.settings().snapshot();
  const std::int64_t now = state.clock().wall_ms();

  auto entry = settings.backup_log.find(facts->vault_id);
  if (entry == settings.backup_log.end()) {
    return json::Value::object({{"lastBackupAt", json::Value()}, {"due", facts->holds_anything}});
  }
  const BackupLog& log = entry->second;
  // Saturating differences: the file's times are whatever it holds.
  const auto diff = [](std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r)) {
      return a < b ? std::numeric_limits<std::int64_t>::min()
                   : std::numeric_limits<std::int64_t>::max();
    }
    return r;
  };
  bool due = facts->holds_anything;
  // A snooze further ahead than its own length comes from a clock set back.
  if (due && log.snoozed_until && now < *log.snoozed_until &&
      diff(*log.snoozed_until, now) <= kSnoozeMs) {
    due = false;
  }
  // Likewise a last backup more than a day ahead: it does not count.
  if (due && log.last_backup_at && diff(*log.last_backup_at, now) <= kDayMs) {
    due = diff(now, *log.last_backup_at) >= kDueAfterMs;
  }
  json::Value last = log.last_backup_at ? json::Value(*log.last_backup_at) : json::Value();
  return json::Value::object({{"lastBackupAt", std::move(last)}, {"due", due}});
}

Outcome backup_reminder_snooze(Context& ctx, NoArgs&) {
  AppState& state = ctx.state;
  auto facts = vault_facts(state);
  if (!facts) return std::unexpected(std::move(facts.error()));
  const std::int64_t until = state.clock().wall_ms() + kSnoozeMs;
  auto saved = state.settings().update(
      [&](Settings& s) { s.backup_log[facts->vault_id].snoozed_until = until; });
  if (!saved) return std::unexpected(CommandError::settings_not_saved());
  return json::Value();
}

// The folder the last restore set the previous vault aside in, once unlocked.
std::expected<std::optional<fs::path>, CommandError> set_aside_of(AppState& state) {
  return items::with_unlocked_vault(
      state, [&](vault::Vault&) -> std::expected<std::optional<fs::path>, CommandError> {
        return state.restore_set_aside;
      });
}

std::uint64_t folder_bytes(const fs::path& dir) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code size_ec;
    if (it->is_regular_file(size_ec)) {
      const auto n = it->file_size(size_ec);
      if (!size_ec) total += n;
    }
  }
  return total;
}

Outcome backup_set_aside(Context& ctx, NoArgs&) {
  auto aside = set_aside_of(ctx.state);
  if (!aside) return std::unexpected(std::move(aside.error()));
  if (!*aside) return json::Value();
  return json::Value::object({{"path", (*aside)->string()}, {"bytes", folder_bytes(**aside)}});
}

CommandError no_set_aside() {
  return CommandError::record("not_found", "There is no set-aside vault to delete.");
}

Outcome backup_set_aside_delete(Context& ctx, NoArgs&) {
  AppState& state = ctx.state;
  auto aside = set_aside_of(state);
  if (!aside) return std::unexpected(std::move(aside.error()));
  if (!*aside) return std::unexpected(no_set_aside());
  auto removed = vault::remove_set_aside(state.vault_dir(), **aside);
  if (!removed && removed.error() == K::not_found) {
    auto slot = state.session.lock();
    state.restore_set_aside.reset();
    return std::unexpected(no_set_aside());
  }
  if (!removed) return std::unexpected(CommandError(removed.error()));
  auto slot = state.session.lock();
  state.restore_set_aside.reset();
  return json::Value();
}

Outcome backup_set_aside_keep(Context& ctx, NoArgs&) {
  AppState& state = ctx.state;
  auto aside = set_aside_of(state);
  if (!aside) return std::unexpected(std::move(aside.error()));
  auto slot = state.session.lock();
  state.restore_set_aside.reset();
  return json::Value();
}

}  // namespace

std::span<const Command> backup_commands() {
  static constexpr std::array kCommands = {
      command<backup_create>("backup_create", Runs::task, "The backup did not complete."),
      command<backup_verify>("backup_verify", Runs::task, "The verification did not complete."),
      command<backup_restore>("backup_restore", Runs::task, "The restore did not complete."),
      command<backup_reminder>("backup_reminder", Runs::main),
      command<backup_reminder_snooze>("backup_reminder_snooze", Runs::main),
      command<backup_set_aside>("backup_set_aside", Runs::task, "The folder could not be read."),
      command<backup_set_aside_delete>("backup_set_aside_delete", Runs::task,
                                       "The set-aside vault was not deleted."),
      command<backup_set_aside_keep>("backup_set_aside_keep", Runs::main),
  };
  return kCommands;
}

}  // namespace wf::app::commands
