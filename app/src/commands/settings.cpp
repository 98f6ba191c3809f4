// settings_get and settings_set.
#include <limits>

#include "commands/commands.hpp"

namespace wf::app::commands {

namespace {

// A patch member: absent takes its default; present must have the right type.
std::expected<SettingsPatch, std::string> decode_patch(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "struct SettingsPatch"));
  SettingsPatch patch;
  auto u64 = [&](std::string_view key, std::uint64_t& out) -> std::expected<void, std::string> {
    if (const json::Value* m = v.find(key)) {
      auto n = decode_unsigned(*m, std::numeric_limits<std::uint64_t>::max(), "u64");
      if (!n) return std::unexpected(n.error());
      out = *n;
    }
    return {};
  };
  auto boolean = [&](std::string_view key, bool& out) -> std::expected<void, std::string> {
    if (const json::Value* m = v.find(key)) {
      if (!m->is_bool()) return std::unexpected(invalid_type(*m, "a boolean"));
      out = m->as_bool();
    }
    return {};
  };
  if (auto r = u64("autoLockSecs", patch.auto_lock_secs); !r) return std::unexpected(r.error());
  if (auto r = boolean("lockOnBlur", patch.lock_on_blur); !r) return std::unexpected(r.error());
  if (auto r = u64("clipboardClearSecs", patch.clipboard_clear_secs); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = boolean("keepPasswordHistory", patch.keep_password_history); !r) {
    return std::unexpected(r.error());
  }
  return patch;
}

}  // namespace

Outcome settings_get(Context& ctx, const Args&) {
  return to_json(ctx.state.settings().snapshot());
}

Outcome settings_set(Context& ctx, const Args& args) {
  auto raw = args.required("settings");
  if (!raw) return std::unexpected(raw.error());
  auto patch = decode_patch(**raw);
  if (!patch) return std::unexpected(args.invalid("settings", patch.error()));
  auto updated = ctx.state.settings().update([&](Settings& s) { apply_patch(s, *patch); });
  if (!updated) return std::unexpected(CommandError::record("storage_error", "Settings could not be saved."));
  return to_json(*updated);
}

}  // namespace wf::app::commands
