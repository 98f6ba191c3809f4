// settings_get and settings_set.
#include <array>

#include "commands/commands.hpp"

namespace wf::app::commands {

namespace {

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

std::span<const Command> settings_commands() {
  static constexpr std::array kCommands = {
      command<settings_get>("settings_get", Runs::main),
      command<settings_set>("settings_set", Runs::main),
  };
  return kCommands;
}

}  // namespace wf::app::commands
