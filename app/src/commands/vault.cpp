// Vault status, path, activity, manual lock and calibration.
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <memory>

#include "commands/biometric.hpp"
#include "commands/commands.hpp"
#include "commands/header_change.hpp"
#include "commands/permissions.hpp"
#include "commands/unlock.hpp"
#include "items/access.hpp"
#include "wf/app/clipboard.hpp"
#include "wf/crypto/kdf.hpp"
#include "wf/vault/files.hpp"
#include "wf/vault/layout.hpp"
#include "wf/vault/vault.hpp"

namespace wf::app::commands {

namespace fs = std::filesystem;

namespace {

// Shared by unlock and create. Both handlers get it by reference and empty it themselves, by
// moving the password out or clearing it.
struct PasswordArgs {
  crypto::SecretString password;
};
constexpr auto fields_of(json::Tag<PasswordArgs>) {
  return json::record<PasswordArgs>("PasswordArgs", json::Order::declared,
                                    json::field<&PasswordArgs::password>("password"));
}

struct ChangePasswordArgs {
  crypto::SecretString old_password;
  crypto::SecretString new_password;
};
constexpr auto fields_of(json::Tag<ChangePasswordArgs>) {
  return json::record<ChangePasswordArgs>(
      "ChangePasswordArgs", json::Order::declared,
      json::field<&ChangePasswordArgs::old_password>("oldPassword"),
      json::field<&ChangePasswordArgs::new_password>("newPassword"));
}

// Settings and path are copied first, then the session lock is held only while values are
// gathered; the reply is built after it is released. A caller gets an answer in every state,
// including a poisoned or empty slot.
Outcome vault_status(Context& ctx, NoArgs&) {
  AppState& state = ctx.state;
  const Settings settings = state.settings().snapshot();
  const fs::path dir = state.vault_dir();

  // These defaults are what is reported when the slot is poisoned or holds no vault.
  bool unlocked = false;
  std::uint64_t item_count = 0;
  bool possible_rollback = false;
  std::optional<std::uint64_t> retry_after;
  std::string_view permissions = "unknown";
  bool exists = false;
  vault::RestoreRepair repaired = vault::RestoreRepair::none;
  {
    auto slot = state.session.lock();
    // Asked of the disk, not of the slot, so a vault that is out for an unlock still counts as
    // existing.
    exists = vault::header_exists(dir);
    repaired = state.restore_repair;
    if (!slot.poisoned() && slot->has_value()) {
      vault::Vault& v = **slot;
      unlocked = v.unlocked();
      // The session is read only behind this flag, here and for the rollback test below.
      if (unlocked) item_count = v.session->index.entries.size();
      if (auto remaining = vault::lockout_remaining_ms(v, state.clock().wall_ms())) {
        // Rounded up, so that a wait still running never shows as 0 seconds: 1 ms gives 1, and
        // 1500 ms gives 2499 / 1000 = 2.
        retry_after = (remaining + 999) / 1000;
      }
      permissions = permissions_of(v.dir);
      if (unlocked) {
        // An index older than the highest version recorded for this vault id suggests that an
        // earlier copy was put in place: recorded 7, opened 5 is reported. With no record there is
        // nothing to compare, and the answer stays false.
        auto seen = settings.seen_index_version.find(v.header.vault_id);
        possible_rollback =
            seen != settings.seen_index_version.end() && v.session->index.version < seen->second;
      }
    } else if (!slot.poisoned() && state.unlock_running) {
      permissions = permissions_of(dir);  // the vault is out for an unlock, not gone
    }
  }

  json::Value out = json::Value::object({
      {"exists", exists},
      {"unlocked", unlocked},
      {"itemCount", item_count},
      {"autoLockSecs", settings.auto_lock_secs},
      {"lockOnBlur", settings.lock_on_blur},
      {"clipboardClearSecs", settings.clipboard_clear_secs},
      {"biometricEnrolled", settings.biometric_enrolled},
      {"possibleRollback", possible_rollback},
  });
  // A missing value leaves its key out of the reply instead of sending null.
  if (retry_after) out.set("retryAfterSecs", *retry_after);
  if (settings.unlock_ms) out.set("unlockMs", *settings.unlock_ms);
  out.set("permissions", permissions);
  out.set("settingsUnreadable", state.settings_unreadable());
  out.set("alreadyOpen", state.already_open());
  // Only after start-up repaired what an interrupted restore left, until a vault is put back.
  if (repaired == vault::RestoreRepair::kept)
    out.set("restoreInterrupted", std::string_view("kept"));
  if (repaired == vault::RestoreRepair::finished)
    out.set("restoreInterrupted", std::string_view("finished"));
  return out;
}

Outcome vault_path(Context& ctx, NoArgs&) {
  return json::Value(ctx.state.vault_dir().string());
}

// Moves the session's last activity to now. With a locked, absent or poisoned vault it does
// nothing and still answers null.
Outcome vault_activity(Context& ctx, NoArgs&) {
  auto slot = ctx.state.session.lock();
  if (!slot.poisoned() && slot->has_value() && (*slot)->unlocked()) {
    (*slot)->session->last_activity = ctx.state.clock().wall_ms();
  }
  return json::Value(nullptr);
}

Outcome vault_lock(Context& ctx, NoArgs&) {
  lock_vault(ctx.state, LockReason::manual);
  return json::Value(nullptr);
}

// First finds an iteration count, then times one derivation with that count and the memory and
// lanes for new keys. The result is only reported, not saved; new_key_costs calibrates for itself.
Outcome vault_calibrate(Context&, NoArgs&) {
  auto t = crypto::calibrate_costs();
  if (!t) return std::unexpected(CommandError::from(t.error()));
  auto ms = crypto::probe(crypto::kNewMemoryKib, *t, crypto::kNewLanes);
  if (!ms) return std::unexpected(CommandError::from(ms.error()));
  return json::Value::object(
      {{"memoryMib", crypto::kNewMemoryKib / 1024}, {"iterations", *t}, {"measuredMs", *ms}});
}

using vault::VaultError;
using K = VaultError::Kind;

// Looks at the snapshot first, so the settings are not rewritten when the flag is already off. A
// failed save is ignored.
void clear_biometric_flag(AppState& state) {
  if (!state.settings().snapshot().biometric_enrolled) return;
  (void)state.settings().update([](Settings& s) { s.biometric_enrolled = false; });
}

// Records the highest index version seen for this vault; failures change nothing.
void record_seen_version(AppState& state, const std::string& vault_id, std::uint64_t version) {
  // True when the version would raise the record. A vault without a record needs one only from
  // version 1 on.
  auto needs = [&](const Settings& s) {
    auto it = s.seen_index_version.find(vault_id);
    return it == s.seen_index_version.end() ? version != 0 : it->second < version;
  };
  if (!needs(state.settings().snapshot())) return;
  (void)state.settings().update([&](Settings& s) {
    // Asked again on the settings being changed, since they may have moved on after the snapshot.
    // The record can therefore only rise: with 7 stored, an offered 5 leaves 7.
    if (needs(s)) s.seen_index_version[vault_id] = version;
  });
}

// The closure owns the password and is destroyed inside unlock_vault, so what it learns is passed
// out through two shared objects, the rearm data and the measured time, which are read once the
// unlock has returned.
Outcome vault_unlock(Context& ctx, PasswordArgs& args) {
  auto rearm = std::make_shared<QuickUnlockRearm>();
  auto took = std::make_shared<std::optional<std::uint64_t>>();
  auto out =
      unlock_vault(ctx, UnlockWith{[&st = ctx.state, rearm, took,
                                    pw = std::move(args.password)](const vault::VaultHeader& h) {
                                     const auto start = st.clock().monotonic_ms();
                                     auto key = vault::unwrap_attempt(h, pw.bytes());
                                     const auto end = st.clock().monotonic_ms();
                                     // Only an unwrap that produced a key is timed, and only if
                                     // both clock readings exist and are in order.
                                     if (key && start && end && *end >= *start)
                                       *took = *end - *start;
                                     // Done here because the key is handed on when the closure
                                     // returns. What it prepares is used only if the whole unlock
                                     // succeeds.
                                     if (key) prepare_rearm(st, h, *key, *rearm);
                                     return key;
                                   },
                                   true, [](const VaultError& e) { return CommandError(e); }});
  if (out) {
    // A failure to save the measured time does not turn a good unlock into an error.
    if (*took) (void)ctx.state.settings().update([&](Settings& s) { s.unlock_ms = *took; });
    after_password_unlock(ctx.state, *rearm);
  }
  return out;
}

// Refuses a second instance, an existing header and leftover files before it creates anything. The
// new vault then goes through put_back as after an unlock, so a lock that arrives meanwhile is
// honoured.
Outcome vault_create(Context& ctx, PasswordArgs& args) {
  AppState& st = ctx.state;
  if (st.already_open()) return std::unexpected(VaultError(K::already_open));
  if (vault::header_exists(st.vault_dir())) {
    return std::unexpected(VaultError(K::vault_exists));
  }
  // Without its header an earlier vault is still there in its other files; a new
  // one would overwrite its index for good.
  if (auto left = vault::leftover_vault_files(st.vault_dir()); !left.empty()) {
    // Joined with commas, so that the message names the files to move.
    std::string names;
    for (const auto& n : left) names += (names.empty() ? "" : ", ") + n;
    return std::unexpected(CommandError::record(
        "storage_error", "Files of an earlier vault (" + names +
                             ") are still in the vault folder; move them away before creating "
                             "a new vault."));
  }
  // The lambda limits the mutex to choosing the costs and writing the vault; it is released before
  // the vault goes into the slot.
  auto created = [&] {
    // Creations run one at a time, so a second one finds the first vault.json.
    std::lock_guard serial(st.create_mutex);
    const vault::NewKeyCosts costs = new_key_costs(st);
    return vault::create_vault(st.vault_dir(), args.password.bytes(), costs, st.clock().wall_ms());
  }();
  // Before the result is looked at, so the password is cleared on failure as well.
  args.password.clear();
  if (!created) return std::unexpected(CommandError(created.error()));

  std::optional<LockReason> reason = put_back(st, std::move(*created));
  // Ahead of the lock test, so the flag is dropped even when the new vault ends up locked.
  clear_biometric_flag(st);
  // The vault has been created at this point; the error only tells the user that it needs
  // unlocking.
  if (reason) {
    st.platform().emit("vault:locked", json::Value(to_text(*reason)));
    return std::unexpected(CommandError::record(
        "locked_during_unlock",
        "The vault was locked while it was being created. Unlock it to continue."));
  }
  st.platform().emit("vault:unlocked", json::Value());
  return json::Value();
}

Outcome vault_change_password(Context& ctx, ChangePasswordArgs& args) {
  AppState& st = ctx.state;
  // Only the copy that holds the instance lock may rewrite the header.
  if (st.already_open()) return std::unexpected(VaultError(K::already_open));
  // Chosen before the header is copied, so calibration is not part of the rewrite.
  const vault::NewKeyCosts costs = new_key_costs(st);
  // Both derivations (the old password's check, the new wrap) run on a copy of
  // the header, outside the session lock; a Lock meanwhile cancels the change.
  auto changed = rewrite_header(
      st, NeedsSession::no,
      [&](const vault::VaultHeader& seen,
          const LockWatch& watch) -> std::expected<vault::VaultHeader, CommandError> {
        auto next = vault::password_changed_header(
            seen, args.old_password.bytes(), args.new_password.bytes(), costs, watch.stop_check());
        if (!next) return std::unexpected(CommandError(next.error()));
        return std::move(*next);
      });
  // Both are cleared whether or not the change succeeded.
  args.old_password.clear();
  args.new_password.clear();
  if (!changed) {
    // Replaces the usual sentence for this kind, which speaks of unlocking the vault, and keeps
    // its code.
    if (changed.error() == K::wrong_password) {
      return std::unexpected(CommandError::record(K::wrong_password, kNotCurrentPassword));
    }
    return std::unexpected(std::move(changed.error()));
  }
  // Reached only once the header has been rewritten; a failed change leaves the flag as it was.
  clear_biometric_flag(st);
  return json::Value();
}

}  // namespace

// One wide entry decides the answer at once, even after another could not be examined. "private"
// needs every entry to be private or absent.
std::string_view permissions_of(const fs::path& dir, StatFn stat_fn) {
  bool unknown = false;
  for (const fs::path& p : {dir, vault::layout::header_path(dir), vault::layout::index_path(dir)}) {
    struct stat st {};
    if (stat_fn(p.c_str(), &st) != 0) {
      if (errno != ENOENT) unknown = true;  // absent is skipped; unexaminable is not private
      continue;
    }
    // Any right for group or others counts: mode 0640 leaves 040 and is wide, while 0700 and 0600
    // leave 0.
    if ((st.st_mode & 077) != 0) return "wide";
  }
  return unknown ? "unknown" : "private";
}

// An override fixes both memory and iterations and skips calibration. Otherwise the memory is
// constant and only the iterations are measured, with the default count if measuring fails.
vault::NewKeyCosts new_key_costs(AppState& state) {
  if (auto fixed = state.kdf_override()) return {fixed->memory_kib, fixed->iterations};
  return {crypto::kNewMemoryKib, crypto::calibrate_costs().value_or(crypto::kDefaultTimeCost)};
}

// Tells the interface first, then clears the clipboard if it has not changed.
void announce_lock(AppState& state, LockReason reason) {
  state.platform().emit("vault:locked", json::Value(to_text(reason)));
  clear_clipboard_if_unchanged(state);
}

// Takes the vault out of the slot, works on it without the session lock, and puts it back whatever
// the outcome. The slow unwrap thus does not block other commands, which find an empty slot and
// unlock_running set.
Outcome unlock_vault(Context& ctx, UnlockWith how) {
  AppState& st = ctx.state;
  if (!vault::header_exists(st.vault_dir())) {
    // Absent: no_vault; something else under that name: its storage error.
    auto opened = vault::open_vault(st.vault_dir());
    return std::unexpected(opened ? VaultError(K::no_vault) : opened.error());
  }
  if (st.already_open()) return std::unexpected(VaultError(K::already_open));

  std::optional<vault::Vault> taken;
  {
    auto slot = st.session.lock();
    if (slot.poisoned()) return std::unexpected(CommandError::state_unavailable());
    // Taking the vault and setting the flag happen under one lock, so a second unlock cannot slip
    // in between and gets "already in progress".
    if (slot->has_value()) {
      taken = std::move(**slot);
      // Needed because an optional that has been moved from still holds a value; without it the
      // slot would look occupied by a vault that is gone.
      slot->reset();
      st.unlock_running = true;
    } else if (st.open_error) {
      // Start-up could not open the header. Try again (it may have been repaired);
      // otherwise answer why, rather than claiming an unlock is running.
      auto reopened = vault::open_vault(st.vault_dir());
      if (!reopened) {
        // Keeps the latest reason; the next unlock comes this way again and retries.
        st.open_error = reopened.error();
        return std::unexpected(CommandError(reopened.error()));
      }
      st.open_error.reset();
      taken = std::move(*reopened);
      st.unlock_running = true;
    } else {
      return std::unexpected(
          CommandError::record("unlock_in_progress", "An unlock is already in progress."));
    }
  }

  // Should the unwrap end without a result (the command then answers that it did
  // not complete), the vault goes down with it and the slot stays empty, as after
  // a failed open.
  struct Abandoned {
    AppState& st;
    // Stays true only while an exception could lose the vault. Once there is an outcome, put_back
    // takes over.
    bool armed = true;
    // Without this, an unwrap that throws would leave unlock_running set although no unlock is
    // going on.
    ~Abandoned() {
      if (!armed) return;
      auto slot = st.session.lock();
      st.unlock_running = false;
    }
  } abandoned{st};
  vault::Vault& v = *taken;
  std::expected<void, VaultError> outcome;
  // Tested before the unwrap, so no key is derived during the lock-out. A wait of 1500 ms is
  // answered as 2 seconds.
  if (const auto wait_ms = vault::lockout_remaining_ms(v, st.clock().wall_ms())) {
    outcome = std::unexpected(VaultError::rate_limited((wait_ms + 999) / 1000));
  } else {
    auto key = how.unwrap(v.header);
    // Receives the failed result as well as the key, along with the time; a lock-out refusal does
    // not get this far.
    outcome = vault::finish_unlock(v, std::move(key), st.clock().wall_ms());
    if (outcome) vault::settle_interrupted_replaces(v);
  }
  how.unwrap = nullptr;  // wipes its secret
  abandoned.armed = false;

  const bool ok = outcome.has_value();
  // Copied now, because put_back moves the vault away. The version exists only with an open
  // session, hence 0 after a failure.
  std::string vault_id = v.header.vault_id;
  const std::uint64_t version = ok ? v.session->index.version : 0;
  std::optional<LockReason> reason = put_back(st, std::move(v));
  // Comes after put_back, so the vault is back in its slot for another attempt. The unwrap's error
  // takes precedence over a lock that arrived meanwhile.
  if (!ok) return std::unexpected(how.failure(outcome.error()));
  // The key was right, but a lock came during the unwrap. Neither the version record nor
  // "vault:unlocked" follows.
  if (reason) {
    announce_lock(st, *reason);
    return std::unexpected(CommandError::record(
        "locked_during_unlock", "The vault was locked while it was being unlocked. Try again."));
  }
  if (how.record_seen_version) record_seen_version(st, vault_id, version);
  st.platform().emit("vault:unlocked", json::Value());
  return json::Value();
}

std::span<const Command> vault_commands() {
  // Static, since the span handed out refers to it for as long as the caller keeps it.
  static constexpr std::array kCommands = {
      command<vault_status>("vault_status", Runs::main),
      command<vault_path>("vault_path", Runs::main),
      command<vault_activity>("vault_activity", Runs::main),
      command<vault_lock>("vault_lock", Runs::main),
      command<vault_calibrate>("vault_calibrate", Runs::task, "Calibration did not complete."),
      command<vault_create>("vault_create", Runs::task, "Vault creation did not complete."),
      command<vault_unlock>("vault_unlock", Runs::task, kUnlockIncomplete),
      command<vault_change_password>("vault_change_password", Runs::task,
                                     "The password change did not complete."),
  };
  return kCommands;
}

}  // namespace wf::app::commands
