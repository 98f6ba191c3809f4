// Vault status, path, activity, manual lock and calibration.
#include <sys/stat.h>

#include "commands/commands.hpp"
#include "wf/crypto/kdf.hpp"

namespace wf::app::commands {

namespace fs = std::filesystem;

namespace {

// "private", "wide" or "unknown" from the directory, vault.json and index.wfi.
std::string_view permissions_of(const fs::path& dir) {
  for (const fs::path& p : {dir, dir / "vault.json", dir / "index.wfi"}) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) continue;  // absent: skipped
    if (::stat(p.c_str(), &st) != 0) return "unknown";
    if ((st.st_mode & 077) != 0) return "wide";
  }
  return "private";
}

bool regular_file_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Outcome vault_status(Context& ctx, const Args&) {
  AppState& state = ctx.state;
  const Settings settings = state.settings().snapshot();
  const fs::path dir = state.vault_dir();

  bool unlocked = false;
  std::uint64_t item_count = 0;
  bool possible_rollback = false;
  std::optional<std::uint64_t> retry_after;
  std::string_view permissions = "unknown";
  bool exists = false;
  {
    auto slot = state.session.lock();
    exists = regular_file_exists(dir / "vault.json");
    if (!slot.poisoned() && slot->has_value()) {
      const vault::Vault& v = **slot;
      unlocked = v.unlocked();
      if (unlocked) item_count = v.session->index.entries.size();
      const std::int64_t now = state.clock().wall_ms();
      if (v.lockout_deadline > now) {
        const auto remaining = static_cast<std::uint64_t>(v.lockout_deadline - now);
        retry_after = (remaining + 999) / 1000;
      }
      permissions = permissions_of(v.dir);
      if (unlocked) {
        auto seen = settings.seen_index_version.find(v.header.vault_id);
        possible_rollback = seen != settings.seen_index_version.end() &&
                            v.session->index.version < seen->second;
      }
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
  if (retry_after) out.set("retryAfterSecs", *retry_after);
  out.set("permissions", permissions);
  out.set("settingsUnreadable", state.settings_unreadable());
  out.set("alreadyOpen", state.already_open());
  return out;
}

Outcome vault_path(Context& ctx, const Args&) {
  return json::Value(ctx.state.vault_dir().string());
}

Outcome vault_activity(Context& ctx, const Args&) {
  auto slot = ctx.state.session.lock();
  if (!slot.poisoned() && slot->has_value() && (*slot)->unlocked()) {
    (*slot)->session->last_activity = ctx.state.clock().wall_ms();
  }
  return json::Value(nullptr);
}

Outcome vault_lock(Context& ctx, const Args&) {
  lock_vault(ctx.state, LockReason::manual);
  return json::Value(nullptr);
}

Outcome vault_calibrate(Context& ctx, const Args&) {
  auto result = ctx.runtime.blocking([]() -> std::expected<json::Value, CommandError> {
    auto t = crypto::calibrate_costs();
    if (!t) return std::unexpected(CommandError::from(vault::VaultError::from(t.error())));
    auto ms = crypto::probe(crypto::kNewMemoryKib, *t, crypto::kNewLanes);
    if (!ms) return std::unexpected(CommandError::from(vault::VaultError::from(ms.error())));
    return json::Value::object({{"memoryMib", crypto::kNewMemoryKib / 1024},
                                {"iterations", *t},
                                {"measuredMs", *ms}});
  });
  if (!result) return std::unexpected(CommandError::internal("Calibration did not complete."));
  return std::move(*result);
}

}  // namespace wf::app::commands

namespace wf::app::commands {

Outcome vault_create(Context&, const Args&) {
  return std::unexpected(CommandError::internal("Not available yet."));
}
Outcome vault_unlock(Context&, const Args&) {
  return std::unexpected(CommandError::internal("Not available yet."));
}
Outcome vault_change_password(Context&, const Args&) {
  return std::unexpected(CommandError::internal("Not available yet."));
}

}  // namespace wf::app::commands
