// settings_get, settings_set and the opt-in switches' shared rule.
#include <array>

#include "commands/commands.hpp"

namespace wf::app::commands {

namespace {

// Reads and changes the app's settings, answering the full settings after each call so the caller
// can redraw from the reply. Changes go through the store's update, whose failure becomes one
// settings_not_saved error. The opt-in helper is shared with other commands and adds a
// confirmation before a switch goes on.
struct SetArgs {
  SettingsPatch settings;
};
constexpr auto fields_of(json::Tag<SetArgs>) {
  return json::record<SetArgs>("SetArgs", json::Order::declared,
                               json::field<&SetArgs::settings>("settings"));
}

Outcome settings_get(Context& ctx, NoArgs&) {
  return to_json(ctx.state.settings().snapshot());
}

Outcome settings_set(Context& ctx, SetArgs& args) {
  auto updated = ctx.state.settings().update([&](Settings& s) { apply_patch(s, args.settings); });
  if (!updated) {
    return std::unexpected(CommandError::settings_not_saved());
  }
  return to_json(*updated);
}

}  // namespace

Outcome set_opt_in(AppState& state, bool Settings::*flag, bool enabled, std::string_view title,
                   std::string_view question) {
  // A switch that is already on needs neither a question nor a write.
  if (enabled && state.settings().snapshot().*flag) return to_json(state.settings().snapshot());
  // Only turning on asks. A refusal is no error: the caller gets the unchanged settings and sees
  // the switch still off.
  if (enabled && !state.platform().confirm(title, question)) {
    return to_json(state.settings().snapshot());
  }
  auto updated = state.settings().update([&](Settings& s) { s.*flag = enabled; });
  if (!updated) return std::unexpected(CommandError::settings_not_saved());
  return to_json(*updated);
}

std::span<const Command> settings_commands() {
  static constexpr std::array kCommands = {
      command<settings_get>("settings_get", Runs::main),
      command<settings_set>("settings_set", Runs::main),
  };
  return kCommands;
}

}  // namespace wf::app::commands
