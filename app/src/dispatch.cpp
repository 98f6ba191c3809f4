#include "wf/app/dispatch.hpp"

#include <array>
#include <memory>

#include "commands/commands.hpp"

namespace wf::app {

namespace {

namespace c = commands;

constexpr std::array kCommands = {
    Command{"vault_status", Runs::main, c::vault_status},
    Command{"vault_path", Runs::main, c::vault_path},
    Command{"vault_activity", Runs::main, c::vault_activity},
    Command{"vault_lock", Runs::main, c::vault_lock},
    Command{"vault_calibrate", Runs::task, c::vault_calibrate},
    Command{"settings_get", Runs::main, c::settings_get},
    Command{"settings_set", Runs::main, c::settings_set},
    Command{"generate_password", Runs::main, c::generate_password},
    Command{"generate_passphrase", Runs::main, c::generate_passphrase},
    Command{"password_strength", Runs::main, c::password_strength},
};

}  // namespace

std::span<const Command> command_table() { return kCommands; }

const Command* find_command(std::string_view name) {
  for (const Command& cmd : kCommands) {
    if (cmd.name == name) return &cmd;
  }
  return nullptr;
}

bool Dispatcher::dispatch(std::string_view name, json::Value args, Reply reply) {
  const Command* cmd = find_command(name);
  if (cmd == nullptr) return false;
  if (cmd->runs == Runs::main) {
    Context ctx{state_, runtime_};
    Args decoded(cmd->name, args);
    reply(cmd->handler(ctx, decoded));
    return true;
  }
  auto shared_args = std::make_shared<json::Value>(std::move(args));
  bool queued = runtime_.spawn([this, cmd, shared_args, reply] {
    Context ctx{state_, runtime_};
    Args decoded(cmd->name, *shared_args);
    reply(cmd->handler(ctx, decoded));
  });
  if (!queued) reply(std::unexpected(CommandError::plain("the application is shutting down")));
  return true;
}

}  // namespace wf::app
