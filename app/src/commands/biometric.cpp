// Biometric unlock: a random key that the system keychain releases only after a
// biometric check wraps the master vault key a second time (bio_wrapped_mvk).
// The master password keeps working; nothing derived from it reaches the keychain.
// A keychain that forgets on exit gets a new key at each master-password unlock,
// and every biometric unlock needs one within the last quick_unlock_days.
#include "commands/biometric.hpp"

#include <array>
#include <filesystem>
#include <string>
#include <system_error>

#include "commands/commands.hpp"
#include "commands/header_change.hpp"
#include "commands/unlock.hpp"
#include "items/access.hpp"
#include "wf/crypto/rng.hpp"
#include "wf/vault/vault.hpp"

namespace wf::app::commands {

namespace {

using vault::VaultError;
using K = VaultError::Kind;

constexpr std::string_view kKeyAccount = "biometric-unlock-key";
constexpr std::string_view kProbeAccount = "support-probe";
constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;

constexpr std::string_view kNoBiometrics = "This computer cannot offer biometric unlock.";
constexpr std::string_view kRefused = "The system keychain refused the request.";
constexpr std::string_view kUnsigned =
    "Biometric unlock needs a signed build of Wrenfold. It is unavailable in this development "
    "build; your master password works as normal.";

struct EnrollArgs {
  crypto::SecretString master_password;
};
constexpr auto fields_of(json::Tag<EnrollArgs>) {
  return json::record<EnrollArgs>("EnrollArgs", json::Order::declared,
                                  json::field<&EnrollArgs::master_password>("masterPassword"));
}

std::unexpected<CommandError> fail(std::string_view code, std::string_view message) {
  return std::unexpected(CommandError::record(code, message));
}

// Add, or on a duplicate item, update the value in place.
int store_key(Keychain& kc, std::string_view account, std::span<const std::uint8_t> value) {
  const int status = kc.add(account, value);
  if (status != Keychain::kDuplicateItem) return status;
  return kc.update(account, value);
}

std::string method_name(AppState& st) {
  return std::string(st.platform().keychain().method_name());
}

// Whether the last unlock with the master password is recent enough.
bool within_limit(AppState& st) {
  const Settings s = st.settings().snapshot();
  if (!s.last_password_unlock_at) return false;
  const std::int64_t now = st.clock().wall_ms();
  const auto limit = static_cast<std::int64_t>(s.quick_unlock_days) * kDayMs;
  // A time ahead of the clock (set back since) counts as expired.
  return *s.last_password_unlock_at <= now && now - *s.last_password_unlock_at < limit;
}

void record_password_unlock(AppState& st) {
  const std::int64_t now = st.clock().wall_ms();
  (void)st.settings().update([now](Settings& s) { s.last_password_unlock_at = now; });
}

// The keychain's answer to a prompt that did not release anything.
CommandError prompt_failure(std::string_view name, int status) {
  if (status == Keychain::kMissingEntitlement) {
    return CommandError::record("biometric_unsupported", kUnsigned);
  }
  return CommandError::record("biometric_cancelled", "Confirming with " + std::string(name) +
                                                         " was cancelled or not recognised.");
}

BiometricSupport run_probe(Keychain& kc) {
  if (!kc.create_access_control()) return BiometricSupport::no_access_control;
  static constexpr std::array<std::uint8_t, 32> kZeros{};
  (void)kc.remove(kProbeAccount);
  const int status = store_key(kc, kProbeAccount, kZeros);
  if (status == Keychain::kMissingEntitlement) return BiometricSupport::missing_entitlement;
  if (status != Keychain::kSuccess) return BiometricSupport::refused;
  (void)kc.remove(kProbeAccount);
  return BiometricSupport::supported;
}

BiometricSupport support(AppState& st) {
  std::lock_guard lk(st.biometric_probe_mutex);
  if (!st.biometric_support) st.biometric_support = run_probe(st.platform().keychain());
  return *st.biometric_support;
}

std::string unsupported_reason(BiometricSupport s, std::string_view name) {
  switch (s) {
    case BiometricSupport::supported:
      break;
    case BiometricSupport::no_access_control:
      return std::string(kNoBiometrics);
    case BiometricSupport::missing_entitlement:
      return "Biometric unlock needs a build signed with a provisioning profile that authorises "
             "the keychain access group. Signing alone is not enough — macOS treats that "
             "entitlement as restricted. Your master password works as normal.";
    case BiometricSupport::refused:
      return "This computer declined to store a key behind " + std::string(name) +
             ". Use your master password.";
  }
  return {};
}

void mirror_enrolment(AppState& st, bool enrolled) {
  // The header decides; the mirror only saves the lock screen a question.
  (void)st.settings().update([enrolled](Settings& s) { s.biometric_enrolled = enrolled; });
}

CommandError unlock_failure(const VaultError& e) {
  if (e == K::wrong_password) {
    return CommandError::record(
        "biometric_mismatch",
        "Biometric unlock could not open this vault. Unlock with your master password; if this "
        "keeps happening, turn biometric unlock off and on again in Settings → Security.");
  }
  return CommandError(e);
}

Outcome biometric_status(Context& ctx, NoArgs&) {
  AppState& st = ctx.state;
  bool enrolled = false;
  {
    auto slot = st.session.lock();
    enrolled = !slot.poisoned() && slot->has_value() && (*slot)->header.bio_wrapped_mvk;
  }
  const BiometricSupport s = support(st);
  const bool supported = s == BiometricSupport::supported;
  const std::string name = method_name(st);
  Keychain& kc = st.platform().keychain();
  return json::Value::object({
      {"supported", supported},
      {"name", supported ? json::Value(name) : json::Value()},
      {"reason", supported ? json::Value() : json::Value(unsupported_reason(s, name))},
      {"enrolled", enrolled},
      {"memoryOnly", kc.forgets_on_exit()},
      // False once a restart has emptied a memory-only store: the lock screen
      // then asks for the master password, which arms it again.
      {"ready", kc.holds(kKeyAccount)},
  });
}

Outcome biometric_enroll(Context& ctx, EnrollArgs& args) {
  AppState& st = ctx.state;
  if (support(st) != BiometricSupport::supported) {
    return fail("biometric_unsupported", kNoBiometrics);
  }
  // Only the copy that holds the instance lock may rewrite the header.
  if (st.already_open()) return std::unexpected(VaultError(K::already_open));

  crypto::SecretString& pw = args.master_password;
  // Where storing asks nothing, the user confirms the prompt works before the
  // header changes.
  if (const int asked = st.platform().keychain().confirm_presence(); asked != Keychain::kSuccess) {
    pw.clear();
    return std::unexpected(prompt_failure(method_name(st), asked));
  }
  auto bio_key = crypto::random_key();
  if (!bio_key) {
    pw.clear();
    return fail("biometric_failed", kRefused);
  }
  // The password's check derives a key: it runs on a copy of the header,
  // outside the session lock, and a Lock meanwhile cancels the enrolment.
  auto wrapped =
      rewrite_header(st, NeedsSession::yes,
                     [&](const vault::VaultHeader& seen,
                         const LockWatch&) -> std::expected<vault::VaultHeader, CommandError> {
                       auto next = vault::biometric_enrolled_header(seen, pw.bytes(), *bio_key);
                       if (!next) return std::unexpected(CommandError(next.error()));
                       return std::move(*next);
                     });
  pw.clear();
  if (!wrapped) return std::unexpected(std::move(wrapped.error()));
  // The master password was just checked: the limit counts from here.
  record_password_unlock(st);

  // From here on the header keeps the new wrap whatever the keychain answers;
  // a biometric unlock then finds no key (not set up) or a stale one (mismatch).
  Keychain& kc = st.platform().keychain();
  (void)kc.remove(kKeyAccount);
  if (!kc.create_access_control()) return fail("biometric_failed", kRefused);
  const int status = store_key(kc, kKeyAccount, bio_key->span());
  if (status == Keychain::kMissingEntitlement) return fail("biometric_failed", kUnsigned);
  if (status == Keychain::kItemNotFound) {
    return fail("biometric_failed", "Biometric unlock is not set up on this computer.");
  }
  if (status != Keychain::kSuccess) return fail("biometric_failed", kRefused);
  mirror_enrolment(st, true);
  return json::Value();
}

Outcome biometric_disable(Context& ctx, NoArgs&) {
  AppState& st = ctx.state;
  if (st.already_open()) return std::unexpected(VaultError(K::already_open));
  const int status = st.platform().keychain().remove(kKeyAccount);
  if (status != Keychain::kSuccess && status != Keychain::kItemNotFound) {
    return fail("biometric_failed", kRefused);
  }
  {
    auto slot = st.session.lock();
    if (slot.poisoned()) return std::unexpected(CommandError::state_unavailable());
    if (!slot->has_value()) return std::unexpected(items::empty_slot_error(st));
    if (auto ok = vault::remove_biometric(**slot); !ok) {
      return std::unexpected(CommandError(ok.error()));
    }
  }
  mirror_enrolment(st, false);
  return json::Value();
}

Outcome vault_unlock_biometric(Context& ctx, NoArgs&) {
  AppState& st = ctx.state;
  if (st.already_open()) return std::unexpected(VaultError(K::already_open));
  Keychain& kc = st.platform().keychain();
  const std::string name = method_name(st);
  // The read waits on the system's prompt for as long as the user takes, so it
  // runs before the vault leaves its slot and holds no lock.
  if (!kc.create_access_control()) return fail("biometric_failed", kRefused);
  // Past the limit nobody is asked for the prompt. (Without a vault the unlock
  // answers that there is none.)
  if (vault::header_exists(st.vault_dir()) && !within_limit(st)) {
    const auto days = std::to_string(st.settings().snapshot().quick_unlock_days);
    return fail("biometric_not_set_up", "Unlock with your master password: unlocking with " + name +
                                            " works only within " + days +
                                            (days == "1" ? " day" : " days") +
                                            " of the last unlock with the master password.");
  }
  std::optional<crypto::Key> key;
  {
    crypto::SecretBytes value;
    const int status = kc.read(kKeyAccount, value);
    if (status == Keychain::kItemNotFound) {
      if (kc.forgets_on_exit()) {
        return fail("biometric_not_set_up",
                    "The key for " + name +
                        " is kept in memory only and was lost when Wrenfold restarted. Unlock "
                        "with your master password; " +
                        name + " works again afterwards.");
      }
      return fail("biometric_not_set_up",
                  "Biometric unlock is not set up for this vault on this computer. Unlock with "
                  "your master password, then turn it on again in Settings → Security.");
    }
    if (status == Keychain::kMissingEntitlement) return fail("biometric_unsupported", kUnsigned);
    if (status != Keychain::kSuccess) {
      return fail("biometric_cancelled", "Biometric unlock was cancelled or not recognised.");
    }
    if (value.size() != crypto::Key::size()) return fail("biometric_failed", kRefused);
    key.emplace(std::span<const std::uint8_t, 32>(value.data(), 32));
  }
  return unlock_vault(ctx, UnlockWith{[key = std::move(*key)](const vault::VaultHeader& h) {
                                        return vault::unwrap_biometric(h, key);
                                      },
                                      false, &unlock_failure});
}

}  // namespace

void prepare_rearm(AppState& st, const vault::VaultHeader& h, const crypto::Key& mvk,
                   QuickUnlockRearm& out) {
  if (!h.bio_wrapped_mvk || !st.platform().keychain().forgets_on_exit()) return;
  out.mvk = crypto::Key(mvk.span());
}

void after_password_unlock(AppState& st, QuickUnlockRearm& rearm) {
  record_password_unlock(st);
  if (!rearm.mvk) return;
  auto bio_key = crypto::random_key();
  if (!bio_key) return;
  // Worked out on the header as it is now: the unlock itself may have rewritten
  // it. Turned off or a new password meanwhile: nothing to re-arm.
  auto written =
      rewrite_header(st, NeedsSession::yes,
                     [&](const vault::VaultHeader& seen,
                         const LockWatch&) -> std::expected<vault::VaultHeader, CommandError> {
                       if (!seen.bio_wrapped_mvk) return fail("biometric_failed", kRefused);
                       auto next = vault::biometric_rewrapped_header(seen, *rearm.mvk, *bio_key);
                       if (!next) return std::unexpected(CommandError(next.error()));
                       if (!vault::unwrap_biometric(*next, *bio_key))
                         return fail("biometric_failed", kRefused);
                       return std::move(*next);
                     });
  rearm.mvk.reset();
  if (!written) return;
  Keychain& kc = st.platform().keychain();
  (void)kc.remove(kKeyAccount);
  (void)store_key(kc, kKeyAccount, bio_key->span());
}

std::span<const Command> biometric_commands() {
  static constexpr std::array kCommands = {
      command<biometric_status>("biometric_status", Runs::main),
      command<biometric_enroll>("biometric_enroll", Runs::task, "Enrolment did not complete."),
      command<biometric_disable>("biometric_disable", Runs::main),
      command<vault_unlock_biometric>("vault_unlock_biometric", Runs::task, kUnlockIncomplete),
  };
  return kCommands;
}

}  // namespace wf::app::commands
