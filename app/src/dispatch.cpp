/*
 * Finds a command by name and runs it, either at once on the calling thread or as a task whose
 * handler goes to the blocking pool. The areas' rows are gathered into one table on first use, and
 * every lookup reads that table. The outcome reaches the caller through the reply, after the
 * arguments have been dropped.
 */
#include "wf/app/dispatch.hpp"

#include <memory>
#include <vector>

#include "commands/commands.hpp"

namespace wf::app {

namespace {

// Every command, area by area.
const std::vector<Command>& all_commands() {
  // Built once and not changed afterwards, so the pointers from find_command stay valid.
  static const std::vector<Command> table = [] {
    std::vector<Command> out;
    for (auto area :
         {commands::vault_commands, commands::settings_commands, commands::generate_commands,
          commands::security_commands, commands::item_commands, commands::folder_commands,
          commands::clipboard_commands, commands::totp_commands, commands::portability_commands,
          commands::file_commands, commands::update_commands, commands::breach_commands,
          commands::backup_commands, commands::biometric_commands, commands::client_commands,
          commands::ssh_agent_commands, commands::browser_commands}) {
      const std::span<const Command> rows = area();
      out.insert(out.end(), rows.begin(), rows.end());
    }
    return out;
  }();
  return table;
}

}  // namespace

std::span<const Command> command_table() {
  return all_commands();
}

const Command* find_command(std::string_view name) {
  for (const Command& cmd : all_commands()) {
    if (cmd.name == name) return &cmd;
  }
  return nullptr;
}

// False means only that the name is unknown, and then no reply is made. A handler's failure still
// returns true and travels in the reply.
bool Dispatcher::dispatch(std::string_view name, json::Value args, Reply reply) {
  const Command* cmd = find_command(name);
  if (cmd == nullptr) return false;
  // Arguments may carry passwords: they are dropped (and wiped) before the answer
  // goes out, so nothing of the request outlives it.
  if (cmd->runs == Runs::main) {
    Context ctx{state_, runtime_};
    Outcome out = cmd->handler(ctx, args, cmd->name);
    args = json::Value();
    reply(std::move(out));
    return true;
  }
  // Shared so that the task can be copied without copying the arguments.
  auto shared_args = std::make_shared<json::Value>(std::move(args));
  bool queued = runtime_.spawn([this, cmd, shared_args, reply] {
    Context ctx{state_, runtime_};
    // An empty result means the handler did not finish; the command's own incomplete text is then
    // the answer.
    auto ran = runtime_.blocking([&] { return cmd->handler(ctx, *shared_args, cmd->name); });
    *shared_args = json::Value();
    reply(ran ? std::move(*ran)
              : Outcome(std::unexpected(CommandError::internal(cmd->incomplete))));
  });
  if (!queued) reply(std::unexpected(CommandError::plain("the application is shutting down")));
  return true;
}

}  // namespace wf::app
