// The settings section on paired browsers: the list, and removing a pairing.
// Requests from a removed browser are refused from then on.
#include <array>

#include "commands/commands.hpp"
#include "wf/app/browser.hpp"

namespace wf::app::commands {

namespace {

struct RemoveArgs {
  std::string id;
};
constexpr auto fields_of(json::Tag<RemoveArgs>) {
  return json::record<RemoveArgs>("RemoveArgs", json::Order::declared,
                                  json::field<&RemoveArgs::id>("id"));
}

// The words shown when it was paired, so the user can tell two browsers apart.
json::Value pairings_json(const Settings& s) {
  json::Array out;
  for (const BrowserPairing& p : s.browser_pairings) {
    auto key = browser::decode_public_key(p.public_key);
    out.push_back(json::Value::object(
        {{"id", p.id},
         {"name", p.name},
         {"phrase", key ? json::Value(browser::pairing_phrase(*key)) : json::Value()},
         {"pairedMs", p.paired_ms},
         {"lastUsedMs", p.last_used_ms}}));
  }
  return json::Value(std::move(out));
}

Outcome browser_pairings_list(Context& ctx, NoArgs&) {
  return pairings_json(ctx.state.settings().snapshot());
}

// Removing one that is gone already is no error: either way it is gone.
Outcome browser_pairing_remove(Context& ctx, RemoveArgs& args) {
  auto updated = ctx.state.settings().update([&](Settings& s) {
    std::erase_if(s.browser_pairings, [&](const BrowserPairing& p) { return p.id == args.id; });
  });
  if (!updated) return std::unexpected(CommandError::settings_not_saved());
  return pairings_json(*updated);
}

}  // namespace

std::span<const Command> browser_commands() {
  static constexpr std::array kCommands = {
      command<browser_pairings_list>("browser_pairings_list", Runs::main),
      command<browser_pairing_remove>("browser_pairing_remove", Runs::main),
  };
  return kCommands;
}

}  // namespace wf::app::commands
